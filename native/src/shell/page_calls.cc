#include "shell/page_calls.h"

#include "shell/glib_ref.h"
#include "shell/scheme.h"

namespace vellora::shell {

PageCalls::PageCalls(WebKitWebView* view) : view_(view) {
  load_signal_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

PageCalls::~PageCalls() {
  g_signal_handler_disconnect(view_, load_signal_);
}

void PageCalls::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // From the commit on, the old document and its pending calls are gone.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<PageCalls*>(self)->generation_;
}

bool PageCalls::page_is_own() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_own_uri(uri);
}

void PageCalls::call(const char* entry, std::uint64_t number, const std::string& text,
                     const std::string& doc) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "n", g_variant_new_double(static_cast<double>(number)));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
  g_variant_builder_add(&args, "{sv}", "doc", g_variant_new_string(doc.c_str()));
  const std::string body = std::string("window.") + entry + "(n, text, doc);";
  // Held here and dropped after the call: the engine reads the dictionary
  // while the call runs but never drops a floating one, so each call's
  // arguments (a long reply's megabyte piece among them) stayed allocated.
  const auto arguments = adopt<g_variant_unref>(g_variant_ref_sink(g_variant_builder_end(&args)));
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, arguments.get(), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vellora::shell
