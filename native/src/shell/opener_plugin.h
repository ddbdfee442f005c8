// Opening an address with the desktop's default handler, within the opener
// scope of the capability set, and the page's link-click listener.
#pragma once

#include "shell/plugin.h"

namespace vellora::shell {

class OpenerPlugin final : public Plugin {
 public:
  bool owns(std::string_view command) const override;
  void call(CommandCall&& call, PluginHost& host) override;
  std::string page_script() const override;
};

}  // namespace vellora::shell
