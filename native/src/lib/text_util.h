// The program's UTF-8 text operations, shared by the records, the commands
// and the gateway.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A UTF-16 surrogate code unit (0xD800..0xDFFF) in the three bytes WTF-8 gives
// it (ED A0..BF 80..BF). Never valid UTF-8: a text holding one says that a JSON
// "\uD83D" escape stood there without its other half (payload_json.h).
void append_surrogate_half(std::string& out, std::uint16_t unit);

// Turns WTF-8 pieces of one text, in their order, into UTF-8: a high half
// followed by a low half becomes their one character, also when the two
// arrive in two pieces; a high half that ends a piece is held back until the
// next piece shows whether its low half follows; every other half becomes
// U+FFFD. Valid UTF-8 passes unchanged.
class SurrogateJoiner {
 public:
  // `piece` rewritten in place; an empty piece decides nothing.
  void join(std::string& piece);
  // At the end of the text: U+FFFD for a high half still held back, else "".
  std::string finish();

 private:
  std::uint16_t held_ = 0;  // a high half that ended the last piece
};

// One whole WTF-8 text as UTF-8, by SurrogateJoiner's rules.
std::string utf8_from_wtf8(std::string_view text);

// CR LF becomes LF, then every LF becomes CR LF: each line break ends up as
// CR LF while a lone CR stays as it is.
std::string to_crlf_line_endings(std::string_view text);

}  // namespace vellora
