// Native message and question dialogs and the save-file dialog, plus the
// page's alert/confirm replaced by native message dialogs.
#pragma once

#include "shell/plugin.h"

namespace vellora::shell {

class DialogPlugin final : public Plugin {
 public:
  bool owns(std::string_view command) const override;
  void call(CommandCall&& call, PluginHost& host) override;
  std::string page_script() const override;
};

}  // namespace vellora::shell
