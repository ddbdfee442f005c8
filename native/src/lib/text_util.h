// The program's UTF-8 text operations, shared by the records, the commands
// and the gateway.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellora {

// Removes characters with the Unicode White_Space property at both ends only.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Whether `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The first `max_chars` scalar values of valid UTF-8 `text`.
std::string_view cut_scalar_values(std::string_view text, std::size_t max_chars);

// CR LF becomes LF, then every LF becomes CR LF: each line break ends up as
// CR LF while a lone CR stays as it is.
std::string to_crlf_line_endings(std::string_view text);

}  // namespace vellora
