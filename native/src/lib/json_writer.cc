/*
 * Writes JSON text into one growing string, as a string literal alone or as a whole document built
 * by chained calls. A fast scan finds the bytes that need escaping, so the plain text between them
 * is copied in runs. The writer keeps one value count per open object or array. Each value call
 * uses these counts to decide on a comma and, in the pretty layout, a line break and indent. A key
 * sets a flag so the value after it skips that step. Each end call must match an earlier begin
 * call.
 */
#include "lib/json_writer.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellora {

namespace {

bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Index of the first byte at or after `i` that needs an escape, or `size`.
// Plain text is skipped sixteen bytes at a time where SSE2 is there, else
// eight at a time.
std::size_t next_special(const char* data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Sixteen bytes at a time, a byte is flagged when it equals '"' or '\\' or is below 0x20.
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Unsigned v < 0x20 is min(v, 0x1f) == v.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), low);
    const int mask = _mm_movemask_epi8(hit);
    // The movemask bit for byte k is bit k, so the lowest set bit gives the first hit; with mask
    // 0b100 the result is i + 2.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    const std::uint64_t q = w ^ (kOnes * '"');
    const std::uint64_t b = w ^ (kOnes * '\\');
    // This tests all eight bytes at once, setting a high bit for a byte below 0x20 or equal to '"'
    // or '\\'; a hit only stops this loop, and the byte loop below finds the exact position.
    if ((((w - kOnes * 0x20) & ~w) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh) break;
  }
#endif
  // This loop handles the tail shorter than one block, and also the block in which the fast loop
  // stopped.
  while (i < size && !needs_escape(static_cast<unsigned char>(data[i])))
    ++i;
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The two extra bytes are for the quotes; escapes can still make the string grow further.
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the pending unescaped run
  // For example, with a"b the scan stops at 1, "a" is copied, and \" is written; the next scan
  // returns 3, and the closing append copies "b".
  for (std::size_t i = next_special(data, 0, size); i < size; i = next_special(data, i + 1, size)) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    out.append(data + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  // After a key, its value follows on the same line with no comma; the key itself already counted
  // as the member.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The count goes up for every value, so a comma precedes every value but the first at that
  // level.
  if (counts_.back()++ > 0) out_.push_back(',');
  // The indent depth is the number of open levels, so a member of a top-level object gets 2
  // spaces.
  if (pretty_) newline_indent(counts_.size());
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const bool had_members = counts_.back() > 0;
  counts_.pop_back();
  // An empty container closes on the same line as {} or []; otherwise the bracket goes on a new
  // line at the parent's indent.
  if (pretty_ && had_members) newline_indent(counts_.size());
  out_.push_back(bracket);
}

JsonWriter& JsonWriter::begin_object() {
  open('{');
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  open('[');
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::uint(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  // The text is inserted as given, with no check and no reformatting to the layout.
  out_.append(json);
  return *this;
}

}  // namespace vellora
