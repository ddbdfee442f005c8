// Small text operations on UTF-8 that several commands share.
#pragma once

#include <string>
#include <string_view>

namespace vellora {

// Removes characters with the Unicode White_Space property at both ends only.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// CR LF becomes LF, then every LF becomes CR LF: each line break ends up as
// CR LF while a lone CR stays as it is.
std::string to_crlf_line_endings(std::string_view text);

}  // namespace vellora
