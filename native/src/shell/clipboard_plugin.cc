#include "shell/clipboard_plugin.h"

#include "lib/json_writer.h"
#include "shell/plugin_args.h"

namespace vellora::shell {
namespace {

constexpr std::string_view kWriteText = "plugin:clipboard-manager|write_text";
constexpr std::string_view kReadText = "plugin:clipboard-manager|read_text";

GtkClipboard* clipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}  // namespace

bool ClipboardPlugin::owns(std::string_view command) const {
  return command == kWriteText || command == kReadText;
}

void ClipboardPlugin::call(CommandCall&& call, PluginHost&) {
  if (call.name == kWriteText) {
    PluginArgs args(call.name, call.args_json);
    auto text = args.text("text");
    if (!text) return call.reply.error(text.error());
    gtk_clipboard_set_text(clipboard(), text->data(), static_cast<gint>(text->size()));
    gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
    wrote_ = true;
    return call.reply.ok("null");
  }
  auto* reply = new ReplySink(std::move(call.reply));
  gtk_clipboard_request_text(
      clipboard(),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<ReplySink> sink(static_cast<ReplySink*>(data));
        JsonWriter w;
        w.string(text != nullptr ? text : "");
        sink->ok(w.take());
      },
      reply);
}

void ClipboardPlugin::on_exit() {
  if (wrote_) gtk_clipboard_store(clipboard());
}

}  // namespace vellora::shell
