// Writing and reading plain text on the system clipboard. The text written
// last is handed to the clipboard manager at exit, so it outlives the app.
#pragma once

#include "shell/plugin.h"

namespace vellora::shell {

class ClipboardPlugin final : public Plugin {
 public:
  bool owns(std::string_view command) const override;
  void call(CommandCall&& call, PluginHost& host) override;
  void on_exit() override;

 private:
  bool wrote_ = false;
};

}  // namespace vellora::shell
