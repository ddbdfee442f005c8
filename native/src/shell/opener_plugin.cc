/*
 * Answers the page's opener commands. Only opening an address is served, and only after the
 * capability set's opener scope admits it. The launch runs asynchronously, and its completion
 * callback takes the reply sink back to answer exactly once.
 */
#include "shell/opener_plugin.h"

#include <gio/gio.h>

#include "shell/glib_ref.h"
#include "shell/own_environment.h"
#include "shell/page_script.h"
#include "shell/plugin_args.h"
#include "shell/plugin_commands.h"
#include "shell/user_data.h"

namespace vellora::shell {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // Taking the sink frees its box, so this callback must be the only use of data.
  ReplySink reply = UserData<ReplySink>::take(data);
  GErrorOut error;
  if (g_app_info_launch_default_for_uri_finish(result, error.out())) {
    reply.ok("null");
    return;
  }
  reply.error(std::string("failed to open url: ") + error.message_or("unknown error"));
}

}  // namespace

bool OpenerPlugin::owns(std::string_view command) const {
  // All three names count as owned, so the two path commands still reach call() and are refused
  // there.
  return command == kOpenerOpenUrl || command == kOpenerOpenPath || command == kOpenerReveal;
}

void OpenerPlugin::call(CommandCall&& call, PluginHost& host) {
  if (call.name != kOpenerOpenUrl) {
    // Opening paths is never granted to the application's page.
    return call.reply.error("opening files is not available");
  }
  PluginArgs args(call.name, call.args_json);
  auto url = args.text("url");
  if (!url) return call.reply.error(url.error());
  // The admitted value, not the raw argument, is what gets launched.
  auto admitted = host.manifest.capabilities.open_url_scope().admit(*url);
  if (!admitted) return call.reply.error(admitted.error());
  // The plain GIO call: the GTK one reports success even with no handler at all.
  const auto context = launch_context_for_the_user();
  g_app_info_launch_default_for_uri_async(admitted->c_str(), context.get(), nullptr, on_launched,
                                          UserData<ReplySink>::give(std::move(call.reply)));
}

std::string OpenerPlugin::page_script() const {
  return shell_script("/opener.js");
}

}  // namespace vellora::shell
