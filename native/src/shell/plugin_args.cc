#include "shell/plugin_args.h"

#include "lib/json_reader.h"

namespace vellora::shell {

PluginArgs::PluginArgs(const std::string& command, std::string_view args_json)
    : args_(command, args_json) {
  simdjson::dom::element root;
  if (parser_.parse(args_json.data(), args_json.size()).get(root) != simdjson::SUCCESS) return;
  is_object_ = root.get_object().get(object_) == simdjson::SUCCESS;
}

Result<std::string> PluginArgs::text(std::string_view key) const {
  return args_.text(key);
}

std::optional<simdjson::dom::element> PluginArgs::element(std::string_view key) const {
  if (!is_object_) return std::nullopt;
  std::optional<simdjson::dom::element> found;
  for (auto field : object_)
    if (field.key == key) found = field.value;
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
