// Lookups in a provider's parsed JSON that never fail loudly: a member that
// is absent or of another type reads as nothing, since a provider's reply may
// hold anything.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string_view>

namespace vellora::json_access {

using simdjson::dom::element;

std::optional<element> pointer(element value, std::string_view path);
std::optional<element> member(element value, std::string_view key);
// The text of a string value; nothing for any other type.
std::optional<std::string_view> as_string(std::optional<element> value);

}  // namespace vellora::json_access
