/*
 * UTF-8 helpers: validation through simdjson, and a cut that counts scalar values by their lead
 * bytes.
 */
#include "providers/unicode_text.h"

#include <simdjson.h>

namespace vellora {

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string_view cut_scalar_values(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  // Each step takes one byte and its continuation bytes: cutting "héllo" to 2 keeps "hé", which is
  // 3 bytes.
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      ++i;
  }
  return text.substr(0, i);
}

}  // namespace vellora
