// UTF-8 helpers of the gateway beyond those the core shares (lib/text_util.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace vellora {

// Whether `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The first `max_chars` scalar values of valid UTF-8 `text`.
std::string_view cut_scalar_values(std::string_view text, std::size_t max_chars);

}  // namespace vellora
