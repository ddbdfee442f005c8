/*
 * Wraps the core's CommandArgs for plug-in commands. Its readers treat an absent key and a JSON
 * null the same way.
 */
#include "shell/plugin_args.h"

#include "lib/json_reader.h"

namespace vellora::shell {

PluginArgs::PluginArgs(const std::string& command, std::string_view args_json)
    : args_(command, args_json) {}

Result<std::string> PluginArgs::text(std::string_view key) const {
  return args_.text(key);
}

std::optional<simdjson::dom::element> PluginArgs::element(std::string_view key) const {
  auto found = args_.find(key);
  // Only null counts as absent. Any other present value is returned, including false or an empty
  // string.
  if (found && found->is_null()) return std::nullopt;
  return found;
}

Result<std::optional<std::string>> PluginArgs::optional_text(std::string_view key) const {
  auto e = element(key);
  if (!e) return std::optional<std::string>();
  std::string_view s;
  if (e->get_string().get(s) != simdjson::SUCCESS)
    return fail(argument_error(key, json::type_error(*e, "a string")));
  return std::optional<std::string>(std::string(s));
}

}  // namespace vellora::shell
