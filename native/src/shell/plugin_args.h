// Reading a plug-in command's arguments, where some keys are optional, with
// the core's argument reader and its error texts.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/command_args.h"

namespace vellora::shell {

class PluginArgs {
 public:
  PluginArgs(const std::string& command, std::string_view args_json);

  Result<std::string> text(std::string_view key) const;
  // Absent or null: nullopt; present but not a string: the argument error.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Absent or null: nullopt.
  std::optional<simdjson::dom::element> element(std::string_view key) const;
  std::string argument_error(std::string_view key, std::string_view description) const {
    return args_.argument_error(key, description);
  }

 private:
  CommandArgs args_;
};

}  // namespace vellora::shell
