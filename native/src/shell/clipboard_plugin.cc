/*
 * Serves two clipboard commands on the main thread. Writing sets the text at once and replies
 * null. Reading asks GTK for the text and answers from its callback. on_exit stores written text
 * so it can outlast the process.
 */
#include "shell/clipboard_plugin.h"

#include "lib/json_writer.h"
#include "shell/plugin_args.h"
#include "shell/plugin_commands.h"
#include "shell/user_data.h"

namespace vellora::shell {
namespace {

GtkClipboard* clipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}  // namespace

bool ClipboardPlugin::owns(std::string_view command) const {
  return command == kClipboardWriteText || command == kClipboardReadText;
}

void ClipboardPlugin::call(CommandCall&& call, PluginHost&) {
  if (call.name == kClipboardWriteText) {
    PluginArgs args(call.name, call.args_json);
    auto text = args.text("text");
    if (!text) return call.reply.error(text.error());
    gtk_clipboard_set_text(clipboard(), text->data(), static_cast<gint>(text->size()));
    // A null target list with zero count marks every target as storable.
    gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
    wrote_ = true;
    return call.reply.ok("null");
  }
  // Every other owned command is the read. The sink moves into the user data and is taken back
  // exactly once in the callback. A null text, such as an empty or non-text clipboard, is answered
  // as "".
  gtk_clipboard_request_text(
      clipboard(),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        ReplySink reply = UserData<ReplySink>::take(data);
        JsonWriter w;
        w.string(text != nullptr ? text : "");
        reply.ok(w.take());
      },
      UserData<ReplySink>::give(std::move(call.reply)));
}

void ClipboardPlugin::on_exit() {
  if (wrote_) gtk_clipboard_store(clipboard());
}

}  // namespace vellora::shell
