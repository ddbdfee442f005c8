#include "shell/bridge.h"

#include <string>

#include "commands/dispatcher.h"
#include "shell/capability_set.h"
#include "shell/main_thread.h"
#include "shell/page_script.h"
#include "shell/reply_pieces.h"

namespace vellora::shell {
namespace {

// The same JSON value with every character outside ASCII written as a \u
// escape (two for one outside the BMP). Only strings hold such characters, so
// the page parses the same value; but the engine keeps an ASCII text in one
// byte per character, which makes turning a large reply into a script value
// and handing it to the page several times cheaper on the main thread.
// `json` must be valid UTF-8.
std::string ascii_json(std::string json) {
  bool ascii = true;
  for (unsigned char c : json)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return json;
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  static const char kHex[] = "0123456789abcdef";
  auto escape = [&out](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      out += kHex[(unit >> shift) & 0xF];
  };
  for (const char* p = json.data(); p < json.data() + json.size();) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      out += *p++;
      continue;
    }
    const gunichar c = g_utf8_get_char(p);
    p = g_utf8_next_char(p);
    if (c < 0x10000) {
      escape(c);
    } else {
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace

// Holds the page's reply handle until the call is answered. It may be dropped
// on a worker thread, but WebKit objects are only touched on the main thread.
struct Bridge::PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::uint64_t g,
               std::shared_ptr<const std::string> d)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        generation(g),
        doc(std::move(d)) {}
  ~PendingReply() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    post([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::uint64_t generation;
  std::shared_ptr<const std::string> doc;
};

Bridge::Bridge(WebKitWebView* view, WebKitUserContentManager* content, PluginHost& host,
               std::vector<std::unique_ptr<Plugin>>& plugins, InvokeHandler& handler,
               const CommandEnv& env)
    : view_(view), content_(content), host_(host), plugins_(plugins), handler_(handler), env_(env) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kMessageHandlerName, nullptr);
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  message_signal_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
  load_signal_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  std::string script = bridge_page_script();
  for (const auto& plugin : plugins_)
    script += plugin->page_script();
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
}

Bridge::~Bridge() {
  g_signal_handler_disconnect(content_, message_signal_);
  g_signal_handler_disconnect(view_, load_signal_);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // From the commit on, the old document and its pending calls are gone.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Bridge*>(self)->generation_;
}

bool Bridge::page_is_own() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_own_uri(uri);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<Bridge*>(self_ptr);
  auto text_property = [message](const char* name, std::string& out) {
    if (!jsc_value_is_object(message)) return false;
    JSCValue* v = jsc_value_object_get_property(message, name);
    bool ok = jsc_value_is_string(v);
    if (ok) {
      // With its length, so a NUL inside a name cannot cut it down to another name.
      GBytes* bytes = jsc_value_to_string_as_bytes(v);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out.assign(data != nullptr ? data : "", size);
      g_bytes_unref(bytes);
    }
    g_object_unref(v);
    return ok;
  };
  CommandCall call;
  std::string doc;
  if (!text_property("cmd", call.name) || !text_property("args", call.args_json) ||
      !text_property("doc", doc)) {
    webkit_script_message_reply_return_error_message(reply, "malformed command call");
    return TRUE;
  }

  // The page names itself in text; anything else would abort inside GVariant
  // each time the name goes back with a piece or an event.
  char* valid_doc = g_utf8_make_valid(doc.data(), static_cast<gssize>(doc.size()));
  auto named = std::make_shared<const std::string>(valid_doc);
  g_free(valid_doc);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message),
                                                self->generation_, named);
  call.reply = ReplySink([self, pending](bool ok, std::string payload) {
    // On the answering thread, so the main loop only copies the text: a long
    // history's reply is tens of megabytes.
    const bool valid =
        !ok || g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr);
    std::vector<std::string> pieces;
    if (ok && valid) {
      payload = ascii_json(std::move(payload));
      pieces = split_json_array(payload, kReplyPieceBytes);
      // Freed here: the pieces hold the reply now.
      if (!pieces.empty()) std::string().swap(payload);
    }
    post([self, pending, ok, valid, payload = std::move(payload),
          pieces = std::move(pieces)]() mutable {
      self->finish(pending, ok, valid, payload, std::move(pieces));
    });
  });
  const std::uint64_t generation = self->generation_;
  call.events = [self, generation, named](std::uint64_t channel, std::string json) {
    self->queue_event(generation, named, channel, std::move(json));
  };
  self->route(std::move(call));
  return TRUE;
}

void Bridge::route(CommandCall&& call) {
  if (call.name.rfind(kPluginPrefix, 0) == 0) {
    // Plug-in commands are the shell's own: admitted only by the capability
    // set, and only for the application's own content in its one window.
    if (!page_is_own() ||
        !host_.manifest.capabilities.allows(host_.manifest.window.label, call.name)) {
      call.reply.error(not_allowed_text(call.name));
      return;
    }
    for (const auto& plugin : plugins_) {
      if (plugin->owns(call.name)) {
        plugin->call(std::move(call), host_);
        return;
      }
    }
    call.reply.error(command_not_found_text(call.name));
    return;
  }
  // Off the main loop: an inline command over a large record file takes a
  // good part of a second, and input and drawing must not wait for it. Each
  // thread keeps the order of the page's calls among its commands.
  auto moved = std::make_shared<CommandCall>(std::move(call));
  CommandThread& thread = does_file_work(moved->name) ? file_commands_ : other_commands_;
  thread.run([this, moved] {
    if (handler_ && handler_(*moved, env_)) return;
    moved->reply.error(command_not_found_text(moved->name));
  });
}

void Bridge::finish(const std::shared_ptr<PendingReply>& pending, bool ok, bool valid_utf8,
                    const std::string& payload, std::vector<std::string> pieces) {
  if (pending->generation != generation_) return;
  if (!pieces.empty()) {
    send_piece(pending, std::make_shared<std::vector<std::string>>(std::move(pieces)), 0,
               ++pieced_replies_);
    return;
  }
  if (!ok) {
    // Error texts may quote what the page sent (a command name): show them
    // whole, with anything that is not text replaced.
    std::string text;
    for (char c : payload)
      text += c == '\0' ? std::string("\uFFFD") : std::string(1, c);
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    webkit_script_message_reply_return_error_message(pending->reply, valid);
    g_free(valid);
    return;
  }
  if (!valid_utf8) {
    webkit_script_message_reply_return_error_message(pending->reply, "reply is not valid UTF-8");
    return;
  }
  JSCValue* value = jsc_value_new_string(pending->context, payload.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
}

void Bridge::send_piece(const std::shared_ptr<PendingReply>& pending,
                        const std::shared_ptr<std::vector<std::string>>& pieces, std::size_t next,
                        std::uint64_t number) {
  if (pending->generation != generation_) return;
  if (next == pieces->size()) {
    const std::string mark = kPiecedReplyMark + std::to_string(number);
    JSCValue* value = jsc_value_new_string(pending->context, mark.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    return;
  }
  const std::string piece = std::move((*pieces)[next]);
  call_page(kReplyPieceEntry, number, piece, *pending->doc);
  // The next piece waits for the next turn of the main loop, so input and drawing
  // get their turns in between.
  post([this, pending, pieces, next, number] { send_piece(pending, pieces, next + 1, number); });
}

void Bridge::queue_event(std::uint64_t generation, std::shared_ptr<const std::string> doc,
                         std::uint64_t channel, std::string json) {
  std::lock_guard<std::mutex> lock(outbox_mu_);
  outbox_.push_back({generation, std::move(doc), channel, std::move(json)});
  if (flush_posted_) return;
  // Posted before any reply that follows this event, so the flush (which takes
  // every event queued by then) always reaches the page first.
  flush_posted_ = true;
  post([this] { flush_events(); });
}

void Bridge::flush_events() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard<std::mutex> lock(outbox_mu_);
    batch.swap(outbox_);
    flush_posted_ = false;
  }
  std::vector<const std::string*> run;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    run.push_back(&batch[i].json);
    const bool last_of_run = i + 1 == batch.size() || batch[i + 1].channel != batch[i].channel ||
                             batch[i + 1].generation != batch[i].generation ||
                             *batch[i + 1].doc != *batch[i].doc;
    if (!last_of_run) continue;
    deliver_events(batch[i], run);
    run.clear();
  }
}

void Bridge::deliver_events(const QueuedEvent& last,
                            const std::vector<const std::string*>& events) {
  if (last.generation != generation_) return;
  // One JSON array of the events, in send order, parsed by the page at once.
  // (A GVariant string array does not reach the page as an array.)
  std::string array = "[";
  for (const std::string* json : events) {
    // The core writes UTF-8; anything else would abort inside GVariant.
    if (!g_utf8_validate(json->data(), static_cast<gssize>(json->size()), nullptr)) continue;
    if (array.size() > 1) array += ',';
    array += *json;
  }
  if (array.size() == 1) return;
  array += ']';
  call_page(kEventEntry, last.channel, array, *last.doc);
}

void Bridge::call_page(const char* entry, std::uint64_t number, const std::string& text,
                       const std::string& doc) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "n", g_variant_new_double(static_cast<double>(number)));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
  g_variant_builder_add(&args, "{sv}", "doc", g_variant_new_string(doc.c_str()));
  const std::string body = std::string("window.") + entry + "(n, text, doc);";
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace vellora::shell
