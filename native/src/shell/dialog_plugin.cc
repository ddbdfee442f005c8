/*
 * Serves the dialog commands. A message dialog or a save chooser is shown without blocking, and
 * the call's ReplySink is handed to the dialog's signal handlers, which answer once the user has
 * chosen. The message dialog's sink is owned by the dialog itself. The save chooser and its sink
 * share one heap SaveDialog, which is freed from an idle callback after the chooser hides. The
 * open command is refused with an error.
 */
#include "shell/dialog_plugin.h"

#include <simdjson.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/json_writer.h"
#include "shell/glib_ref.h"
#include "shell/page_script.h"
#include "shell/plugin_args.h"
#include "shell/plugin_commands.h"
#include "shell/user_data.h"

namespace vellora::shell {
namespace {

// The key under which a message dialog owns its sink; UserData drop frees the sink when the dialog
// is destroyed.
constexpr const char* kReplyKey = "vellora-reply";

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

// When there is no filters argument, the list is empty. Any entry without a string name and an
// array of string extensions fails the whole call with one argument error.
Result<std::vector<Filter>> read_filters(const PluginArgs& args) {
  std::vector<Filter> out;
  auto list = args.element("filters");
  if (!list) return out;
  const auto bad = [&] {
    return fail(
        args.argument_error("filters", "invalid type: expected a list of {name, extensions}"));
  };
  simdjson::dom::array items;
  // simdjson's get returns an error code, which is true on failure.
  if (list->get_array().get(items)) return bad();
  for (auto item : items) {
    Filter f;
    std::string_view name;
    simdjson::dom::array exts;
    if (item["name"].get_string().get(name) || item["extensions"].get_array().get(exts))
      return bad();
    f.name = std::string(name);
    for (auto e : exts) {
      std::string_view ext;
      if (e.get_string().get(ext)) return bad();
      f.extensions.emplace_back(ext);
    }
    out.push_back(std::move(f));
  }
  return out;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  // Yes or OK answers true; No, Cancel or closing the window answers false, sent as a JSON
  // literal.
  const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  UserData<ReplySink>::peek(data).ok(yes ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));  // drops the sink
}

void show_message(CommandCall&& call, PluginHost& host) {
  PluginArgs args(call.name, call.args_json);
  auto message = args.text("message");
  if (!message) return call.reply.error(message.error());
  auto title = args.optional_text("title");
  if (!title) return call.reply.error(title.error());
  auto kind = args.optional_text("kind");
  if (!kind) return call.reply.error(kind.error());
  auto buttons = args.optional_text("buttons");
  if (!buttons) return call.reply.error(buttons.error());

  // When kind or buttons is absent or unrecognised, the dialog stays an info dialog with a single
  // OK button.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (*kind == "warning") type = GTK_MESSAGE_WARNING;
  if (*kind == "error") type = GTK_MESSAGE_ERROR;
  GtkButtonsType set = GTK_BUTTONS_OK;
  if (*buttons == "YesNo") set = GTK_BUTTONS_YES_NO;
  if (*buttons == "OkCancel") set = GTK_BUTTONS_OK_CANCEL;

  // The "%s" format keeps a % in the message from being read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(
      host.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type, set, "%s", message->c_str());
  // Without a title, the manifest's product name is used.
  gtk_window_set_title(GTK_WINDOW(dialog), title->value_or(host.manifest.product_name).c_str());
  // The sink lives as long as the dialog: closed without an answer, it still
  // answers (see ReplySink).
  gpointer reply = UserData<ReplySink>::give(std::move(call.reply));
  g_object_set_data_full(G_OBJECT(dialog), kReplyKey, reply, UserData<ReplySink>::drop);
  // The handler gets the same pointer the dialog owns under kReplyKey, so it stays valid until the
  // dialog is destroyed.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), reply);
  gtk_widget_show(dialog);
}

// What the chooser's signals carry until the dialog has closed.
struct SaveDialog {
  // A native chooser is no widget, so this reference keeps it alive until the idle callback drops
  // the state.
  GRef<GtkFileChooserNative> chooser;
  ReplySink reply;
  bool closing = false;
};

void on_save_response(GtkNativeDialog* native, gint response, gpointer data) {
  SaveDialog& state = UserData<SaveDialog>::peek(data);
  // When the dialog is accepted with a file name, the path is written as a JSON string; any other
  // response answers null.
  if (response == GTK_RESPONSE_ACCEPT) {
    const GChars filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
    if (filename != nullptr) {
      JsonWriter w;
      w.string(filename.get());
      state.reply.ok(w.take());
    }
  }
  state.reply.ok("null");
}

void on_save_visible(GObject* native, GParamSpec*, gpointer data) {
  SaveDialog& state = UserData<SaveDialog>::peek(data);
  // closing makes sure that repeated visibility notifications schedule only one idle callback.
  if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(native)) || state.closing) return;
  state.closing = true;
  // Hiding comes just before "response", and hiding from elsewhere brings no
  // response at all: settle the call later, once any response has been seen.
  g_idle_add(
      +[](gpointer p) -> gboolean {
        SaveDialog& closing = UserData<SaveDialog>::peek(p);
        closing.reply.ok("null");
        // The handlers are disconnected before the state is freed, so no later signal can reach
        // freed memory.
        g_signal_handlers_disconnect_by_data(closing.chooser.get(), p);
        UserData<SaveDialog>::drop(p);  // and with it the chooser
        return G_SOURCE_REMOVE;
      },
      data);
}

void show_save(CommandCall&& call, PluginHost& host) {
  PluginArgs args(call.name, call.args_json);
  auto default_path = args.optional_text("defaultPath");
  if (!default_path) return call.reply.error(default_path.error());
  auto title = args.optional_text("title");
  if (!title) return call.reply.error(title.error());
  auto filters = read_filters(args);
  if (!filters) return call.reply.error(filters.error());

  // adopt takes the new chooser's reference. The title and button labels fall back to fixed texts.
  auto chooser =
      adopt(gtk_file_chooser_native_new(title->value_or("Salva").c_str(), host.window,
                                        GTK_FILE_CHOOSER_ACTION_SAVE, "_Salva", "_Annulla"));
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  for (const auto& f : *filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  // Example: /home/u/notes.txt opens /home/u if that directory exists and proposes notes.txt.
  // /home/u/ sets only the folder. A relative notes.txt sets only the name, since "." is not
  // absolute.
  if (default_path->has_value() && !(*default_path)->empty()) {
    const std::string& path = **default_path;
    const GChars dir(g_path_get_dirname(path.c_str()));
    const GChars base(g_path_get_basename(path.c_str()));
    if (g_path_is_absolute(path.c_str()) && g_file_test(dir.get(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(fc, dir.get());
    if (path.back() != '/') gtk_file_chooser_set_current_name(fc, base.get());
  }
  // The native pointer is taken here because chooser is emptied when it is moved into the state.
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser.get());
  // The SaveDialog lives on the heap until the idle callback in on_save_visible drops it.
  gpointer state = UserData<SaveDialog>::give({std::move(chooser), std::move(call.reply)});
  g_signal_connect(native, "response", G_CALLBACK(on_save_response), state);
  g_signal_connect(native, "notify::visible", G_CALLBACK(on_save_visible), state);
  gtk_native_dialog_show(native);
}

}  // namespace

bool DialogPlugin::owns(std::string_view command) const {
  // The open command is claimed too, so it reaches call and is answered with an error.
  return command == kDialogMessage || command == kDialogSave || command == kDialogOpen;
}

void DialogPlugin::call(CommandCall&& call, PluginHost& host) {
  if (call.name == kDialogMessage) return show_message(std::move(call), host);
  if (call.name == kDialogSave) return show_save(std::move(call), host);
  // Not granted by the application's capability set, so never reached there.
  call.reply.error("the open-file dialog is not available");
}

std::string DialogPlugin::page_script() const {
  // shell_script supplies the script text that this plugin adds to the page.
  return shell_script("/dialog.js");
}

}  // namespace vellora::shell
