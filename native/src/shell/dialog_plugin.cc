#include "shell/dialog_plugin.h"

#include <simdjson.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/json_writer.h"
#include "shell/page_script.h"
#include "shell/plugin_args.h"

namespace vellora::shell {
namespace {

constexpr std::string_view kMessage = "plugin:dialog|message";
constexpr std::string_view kSave = "plugin:dialog|save";
constexpr std::string_view kOpen = "plugin:dialog|open";

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

Result<std::vector<Filter>> read_filters(const PluginArgs& args) {
  std::vector<Filter> out;
  auto list = args.element("filters");
  if (!list) return out;
  const auto bad = [&] {
    return fail(
        args.argument_error("filters", "invalid type: expected a list of {name, extensions}"));
  };
  simdjson::dom::array items;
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
  auto* reply = static_cast<ReplySink*>(data);
  const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  reply->ok(yes ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees the sink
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

  GtkMessageType type = GTK_MESSAGE_INFO;
  if (*kind == "warning") type = GTK_MESSAGE_WARNING;
  if (*kind == "error") type = GTK_MESSAGE_ERROR;
  GtkButtonsType set = GTK_BUTTONS_OK;
  if (*buttons == "YesNo") set = GTK_BUTTONS_YES_NO;
  if (*buttons == "OkCancel") set = GTK_BUTTONS_OK_CANCEL;

  GtkWidget* dialog = gtk_message_dialog_new(
      host.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type, set, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title->value_or(host.manifest.product_name).c_str());
  // The sink lives as long as the dialog: closed without an answer, it still
  // answers (see ReplySink).
  auto* reply = new ReplySink(std::move(call.reply));
  g_object_set_data_full(G_OBJECT(dialog), "vellora-reply", reply,
                         [](gpointer p) { delete static_cast<ReplySink*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), reply);
  gtk_widget_show(dialog);
}

struct SaveDialog {
  GtkFileChooserNative* chooser;
  ReplySink reply;
  bool closing = false;
};

void on_save_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* state = static_cast<SaveDialog*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
    if (filename != nullptr) {
      JsonWriter w;
      w.string(filename);
      state->reply.ok(w.take());
      g_free(filename);
    }
  }
  state->reply.ok("null");
}

void on_save_visible(GObject* native, GParamSpec*, gpointer data) {
  auto* state = static_cast<SaveDialog*>(data);
  if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(native)) || state->closing) return;
  state->closing = true;
  // Hiding comes just before "response", and hiding from elsewhere brings no
  // response at all: settle the call later, once any response has been seen.
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* closing = static_cast<SaveDialog*>(p);
        closing->reply.ok("null");
        g_signal_handlers_disconnect_by_data(closing->chooser, closing);
        g_object_unref(closing->chooser);
        delete closing;
        return G_SOURCE_REMOVE;
      },
      state);
}

void show_save(CommandCall&& call, PluginHost& host) {
  PluginArgs args(call.name, call.args_json);
  auto default_path = args.optional_text("defaultPath");
  if (!default_path) return call.reply.error(default_path.error());
  auto title = args.optional_text("title");
  if (!title) return call.reply.error(title.error());
  auto filters = read_filters(args);
  if (!filters) return call.reply.error(filters.error());

  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title->value_or("Salva").c_str(), host.window,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Salva", "_Annulla");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  for (const auto& f : *filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  if (default_path->has_value() && !(*default_path)->empty()) {
    const std::string& path = **default_path;
    char* dir = g_path_get_dirname(path.c_str());
    char* base = g_path_get_basename(path.c_str());
    if (g_path_is_absolute(path.c_str()) && g_file_test(dir, G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(fc, dir);
    if (path.back() != '/') gtk_file_chooser_set_current_name(fc, base);
    g_free(dir);
    g_free(base);
  }
  auto* state = new SaveDialog{chooser, std::move(call.reply)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), state);
  g_signal_connect(chooser, "notify::visible", G_CALLBACK(on_save_visible), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

bool DialogPlugin::owns(std::string_view command) const {
  return command == kMessage || command == kSave || command == kOpen;
}

void DialogPlugin::call(CommandCall&& call, PluginHost& host) {
  if (call.name == kMessage) return show_message(std::move(call), host);
  if (call.name == kSave) return show_save(std::move(call), host);
  // Not granted by the application's capability set, so never reached there.
  call.reply.error("the open-file dialog is not available");
}

std::string DialogPlugin::page_script() const {
  return shell_script("/dialog.js");
}

}  // namespace vellora::shell
