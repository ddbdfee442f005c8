// Streaming JSON writer in the two layouts the program writes: compact (replies,
// request bodies; no white space at all) and pretty (the record files: two-space
// indent, one member or element per line, empty containers as {} or [], no final
// line break). Strings escape only '"', '\\' and characters below U+0020
// (\b \f \n \r \t, else \u00xx in lower case); everything else, non-ASCII
// included, is copied unchanged, so the caller must pass valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class JsonWriter {
 public:
  enum class Layout { kCompact, kPretty };
  explicit JsonWriter(Layout layout = Layout::kCompact) : pretty_(layout == Layout::kPretty) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& uint(std::uint64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A value that is already valid JSON text in the same layout.
  JsonWriter& raw(std::string_view json);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t depth);

  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  std::vector<std::size_t> counts_;  // values written so far at each open level
};

// Appends `text` as a JSON string literal to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vellora
