// Text helpers shared by the gateway: trimming by the Unicode White_Space
// property, lossy UTF-8 decoding and cuts counted in scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellora {

// `text` without the White_Space characters at both ends (inner ones stay).
// `text` is valid UTF-8; a malformed sequence at an end is kept.
std::string_view trim_white_space(std::string_view text);

// `bytes` as valid UTF-8: every maximal invalid subpart becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The first `max_chars` scalar values of valid UTF-8 `text`.
std::string_view cut_scalar_values(std::string_view text, std::size_t max_chars);

}  // namespace vellora
