#include "shell/opener_plugin.h"

#include <gio/gio.h>

#include <memory>

#include "shell/page_script.h"
#include "shell/plugin_args.h"

namespace vellora::shell {
namespace {

constexpr std::string_view kOpenUrl = "plugin:opener|open_url";
constexpr std::string_view kOpenPath = "plugin:opener|open_path";
constexpr std::string_view kReveal = "plugin:opener|reveal_item_in_dir";

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReplySink> reply(static_cast<ReplySink*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    reply->ok("null");
    return;
  }
  reply->error(std::string("failed to open url: ") + (error ? error->message : "unknown error"));
  g_clear_error(&error);
}

}  // namespace

bool OpenerPlugin::owns(std::string_view command) const {
  return command == kOpenUrl || command == kOpenPath || command == kReveal;
}

void OpenerPlugin::call(CommandCall&& call, PluginHost& host) {
  if (call.name != kOpenUrl) {
    // Opening paths is never granted to the application's page.
    return call.reply.error("opening files is not available");
  }
  PluginArgs args(call.name, call.args_json);
  auto url = args.text("url");
  if (!url) return call.reply.error(url.error());
  auto admitted = host.manifest.capabilities.open_url_scope().admit(*url);
  if (!admitted) return call.reply.error(admitted.error());
  // The plain GIO call: the GTK one reports success even with no handler at all.
  g_app_info_launch_default_for_uri_async(admitted->c_str(), nullptr, nullptr, on_launched,
                                          new ReplySink(std::move(call.reply)));
}

std::string OpenerPlugin::page_script() const {
  return shell_script("/opener.js");
}

}  // namespace vellora::shell
