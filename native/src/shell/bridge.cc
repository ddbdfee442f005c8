#include "shell/bridge.h"

#include <string>

#include "commands/dispatcher.h"
#include "shell/capability_set.h"
#include "shell/glib_ref.h"
#include "shell/page_script.h"
#include "shell/plugin_commands.h"
#include "shell/web_view.h"

namespace vellora::shell {
namespace {

// The string property `name` of the message object, read whole: with its
// length, so a NUL inside a name cannot cut it down to another name.
bool text_property(JSCValue* message, const char* name, std::string& out) {
  if (!jsc_value_is_object(message)) return false;
  const auto value = adopt(jsc_value_object_get_property(message, name));
  if (!jsc_value_is_string(value.get())) return false;
  const GBytesRef bytes(jsc_value_to_string_as_bytes(value.get()));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  out.assign(data != nullptr ? data : "", size);
  return true;
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, WebKitUserContentManager* content, PluginHost& host,
               std::vector<std::unique_ptr<Plugin>>& plugins, InvokeHandler& handler,
               const CommandEnv& env)
    : page_(view),
      content_(content),
      host_(host),
      plugins_(plugins),
      handler_(handler),
      env_(env),
      replies_(page_),
      outbox_(page_) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kMessageHandlerName, nullptr);
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  message_signal_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);

  std::string script = bridge_page_script();
  for (const auto& plugin : plugins_)
    script += plugin->page_script();
  add_user_script(content_, script);
}

Bridge::~Bridge() {
  g_signal_handler_disconnect(content_, message_signal_);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<Bridge*>(self_ptr);
  CommandCall call;
  std::string doc;
  if (!text_property(message, "cmd", call.name) ||
      !text_property(message, "args", call.args_json) || !text_property(message, "doc", doc)) {
    webkit_script_message_reply_return_error_message(reply, "malformed command call");
    return TRUE;
  }

  // The page names itself in text; anything else would abort inside GVariant
  // each time the name goes back with a piece or an event.
  const GChars valid_doc(g_utf8_make_valid(doc.data(), static_cast<gssize>(doc.size())));
  auto named = std::make_shared<const std::string>(valid_doc.get());
  call.reply = self->replies_.sink(reply, jsc_value_get_context(message), named);
  const std::uint64_t generation = self->page_.generation();
  call.events = [self, generation, named](std::uint64_t channel, std::string json) {
    self->outbox_.queue(generation, named, channel, std::move(json));
  };
  self->route(std::move(call));
  return TRUE;
}

void Bridge::route(CommandCall&& call) {
  if (call.name.rfind(kPluginPrefix, 0) == 0) {
    // Plug-in commands are the shell's own: admitted only by the capability
    // set, and only for the application's own content in its one window.
    if (!page_.page_is_own() ||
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

}  // namespace vellora::shell
