/*
 * UTF-8 helpers built on one strict decoder, sequence_length, which accepts only well-formed
 * sequences and is shared by trimming and lossy repair. The second half turns WTF-8 surrogate
 * halves, three-byte ED sequences, back into characters: half_at recognizes one, append_pair
 * merges a high and a low half into a four-byte sequence, and SurrogateJoiner holds one high half
 * between pieces so a pair split across two pieces still joins. to_crlf_line_endings normalizes
 * line breaks in two passes.
 */
#include "lib/text_util.h"

#include <simdjson.h>

#include <cstdint>

namespace vellora {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the well-formed sequence at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t* out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // lo and hi bound only the second byte: E0 needs A0..BF (no overlong forms), ED needs 80..9F (no
  // surrogates), F0 needs 90..BF (no overlong forms) and F4 needs 80..8F (nothing above U+10FFFF).
  // C0, C1 and F5..FF are never leads.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, cp = c & 0x0F, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, cp = c & 0x07, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else
    return 0;
  // A sequence cut off by the end of the text counts as ill-formed.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char t = b(i + k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
    // E2 82 AC: cp starts at 0x02, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (t & 0x3F);
  }
  *out = cp;
  return len;
}

// Start of the last character before `end` (the text is valid UTF-8 there).
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes and never below index 0.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4)
    --i;
  return i;
}

}  // namespace

// Both loops stop at the first ill-formed sequence, so trimming never reaches past bad bytes.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  char32_t cp = 0;
  while (begin < text.size()) {
    const std::size_t len = sequence_length(text, begin, &cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    // The sequence found must end exactly at `end`, and it must not reach into the already trimmed
    // head.
    if (start < begin || sequence_length(text, start, &cp) != end - start || !is_white_space(cp))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

// Each step takes one byte and then every continuation byte after it, so one character is counted
// per lead byte. For "aé" with max_chars 1, i stops at 1; max_chars 0 gives "".
std::string_view cut_scalar_values(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      ++i;
  }
  return text.substr(0, i);
}

std::string utf8_lossy(std::string_view text) {
  // Valid text is copied whole without decoding it.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  char32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = sequence_length(text, i, &cp);
    if (len > 0) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    // Replace the maximal ill-formed prefix: the lead byte and the
    // continuation bytes that could still have belonged to it.
    out += "\xEF\xBF\xBD";
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // want is the length the lead byte calls for. Any other byte is replaced on its own.
    std::size_t want = c >= 0xF0 && c <= 0xF4   ? 4
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xC2 && c <= 0xDF ? 2
                                                : 1;
    std::size_t k = 1;
    // A continuation byte is absorbed only if it could still fit the lead. E0 80 gives two
    // replacements, because 80 is below A0. F0 9F 98 followed by 'A' gives one replacement, then
    // 'A'.
    while (k < want && i + k < text.size() &&
           (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80 &&
           !(k == 1 && ((c == 0xE0 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
                        (c == 0xED && static_cast<unsigned char>(text[i + 1]) > 0x9F) ||
                        (c == 0xF0 && static_cast<unsigned char>(text[i + 1]) < 0x90) ||
                        (c == 0xF4 && static_cast<unsigned char>(text[i + 1]) > 0x8F))))
      ++k;
    i += k;
  }
  return out;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The surrogate half whose WTF-8 starts at s[i], or 0.
std::uint16_t half_at(std::string_view s, std::size_t i) {
  // Yields 0 for anything else; a real half always has the D000 bits set, so it is never 0.
  if (i + 3 > s.size() || static_cast<unsigned char>(s[i]) != 0xED) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
  // ED B8 80 gives 0xDE00.
  return static_cast<std::uint16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
}

bool is_high(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low(std::uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_pair(std::string& out, std::uint16_t high, std::uint16_t low) {
  // D83D with DE00 gives 0x1F600, written as F0 9F 98 80.
  const char32_t cp = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
  out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

}  // namespace

// The inverse of half_at: 0xD83D becomes ED A0 BD.
void append_surrogate_half(std::string& out, std::uint16_t unit) {
  out.push_back(static_cast<char>(0xED));
  out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

void SurrogateJoiner::join(std::string& piece) {
  if (piece.empty()) return;
  // Valid UTF-8 has no ED A0..BF: with nothing held back and no ED byte there
  // is nothing to do, which is every piece of an ordinary stream.
  if (held_ == 0 && piece.find('\xED') == std::string::npos) return;
  const std::string_view in(piece);
  std::string out;
  out.reserve(in.size() + 4);
  std::size_t i = 0;
  // A half held from the last piece is settled first, by a low half at offset 0 or by a
  // replacement.
  if (held_ != 0) {
    if (const std::uint16_t low = half_at(in, 0); is_low(low)) {
      append_pair(out, held_, low);
      i = 3;
    } else {
      out += kReplacement;
    }
    held_ = 0;
  }
  while (i < in.size()) {
    const std::uint16_t unit = half_at(in, i);
    if (unit == 0) {
      // Bytes that do not start a half, ED bytes of ordinary characters included, are copied one
      // at a time.
      out.push_back(in[i++]);
      continue;
    }
    if (is_high(unit)) {
      if (const std::uint16_t low = half_at(in, i + 3); is_low(low)) {
        append_pair(out, unit, low);
        i += 6;
        continue;
      }
      // Only a high half that ends the piece is held back; a high half followed by anything else
      // is replaced.
      if (i + 3 == in.size()) {
        held_ = unit;
        break;
      }
    }
    out += kReplacement;
    i += 3;
  }
  piece = std::move(out);
}

// Resets the joiner, so it can start a new text.
std::string SurrogateJoiner::finish() {
  if (held_ == 0) return {};
  held_ = 0;
  return std::string(kReplacement);
}

std::string utf8_from_wtf8(std::string_view text) {
  SurrogateJoiner joiner;
  std::string out(text);
  joiner.join(out);
  return out + joiner.finish();
}

// "a\r\nb\nc\r" becomes "a\nb\nc\r" after the first pass, then "a\r\nb\r\nc\r".
std::string to_crlf_line_endings(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF -> LF
    lf.push_back(text[i]);
  }
  std::string out;
  out.reserve(lf.size() + lf.size() / 16 + 8);
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace vellora
