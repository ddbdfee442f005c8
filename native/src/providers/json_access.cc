/*
 * Wraps simdjson's error-code lookups so that every step that misses yields std::nullopt: a JSON
 * Pointer path, an object member or a string value. as_string takes an optional, so calls chain as
 * as_string(member(...)).
 */
#include "providers/json_access.h"

namespace vellora::json_access {

std::optional<element> pointer(element value, std::string_view path) {
  element found;
  if (value.at_pointer(path).get(found) != simdjson::SUCCESS) return std::nullopt;
  return found;
}

std::optional<element> member(element value, std::string_view key) {
  simdjson::dom::object object;
  // A value that is not an object reads as absent rather than as an error.
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  element found;
  if (object.at_key(key).get(found) != simdjson::SUCCESS) return std::nullopt;
  return found;
}

std::optional<std::string_view> as_string(std::optional<element> value) {
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

}  // namespace vellora::json_access
