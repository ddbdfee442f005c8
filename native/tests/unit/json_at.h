// One value of a reply or a record file by its JSON pointer
// ("/providers/openai/api_key"), so that an assertion names the member it
// means and does not depend on the layout around it.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace vellora::testing {

// The value at `pointer` as compact JSON ("true", "120", "\"k1\""); nullopt
// when `json` is no JSON or holds nothing there.
inline std::optional<std::string> json_at(std::string_view json, std::string_view pointer) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::element found;
  if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS ||
      root.at_pointer(pointer).get(found) != simdjson::SUCCESS)
    return std::nullopt;
  return simdjson::minify(found);
}

// The text at `pointer`; nullopt when there is none or it is no string.
inline std::optional<std::string> json_text_at(std::string_view json, std::string_view pointer) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view text;
  if (parser.parse(json.data(), json.size()).get(root) != simdjson::SUCCESS ||
      root.at_pointer(pointer).get_string().get(text) != simdjson::SUCCESS)
    return std::nullopt;
  return std::string(text);
}

}  // namespace vellora::testing
