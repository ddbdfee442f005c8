// A shell plug-in: a family of "plugin:<name>|<command>" commands that the page
// reaches through the bridge, each admitted by the capability set first, and an
// optional script the page gets before its own.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "shell/manifest.h"
#include "shell/plugin_commands.h"

namespace vellora::shell {

struct PluginHost {
  GtkWindow* window;
  const AppManifest& manifest;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Whether the command name belongs to this plug-in, granted or not.
  virtual bool owns(std::string_view command) const = 0;
  // Runs an admitted command; answers call.reply exactly once, now or later.
  virtual void call(CommandCall&& call, PluginHost& host) = 0;
  // Injected into the page after the global object, before the page's scripts.
  virtual std::string page_script() const { return {}; }
  // The main loop has ended.
  virtual void on_exit() {}
};

}  // namespace vellora::shell
