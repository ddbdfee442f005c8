/*
 * Checks append_json_string's escaping and JsonWriter's two layouts by exact text. The escape test
 * places each character at every offset from 0 to 39 among plain bytes. The nesting test builds a
 * small document in the pretty layout and in the default one, which is compact.
 */
#include "lib/json_writer.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// Every escaped character at every offset, so the wide scan that skips plain
// text never steps over one.
TEST(JsonWriterTest, EscapesAtEveryOffset) {
  struct Row {
    const char* name;
    std::string raw;
    std::string escaped;
  } rows[] = {
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"backspace", "\b", "\\b"},
      {"form feed", "\f", "\\f"},
      {"line feed", "\n", "\\n"},
      {"return", "\r", "\\r"},
      {"tab", "\t", "\\t"},
      {"nul", std::string(1, '\0'), "\\u0000"},
      {"unit separator", "\x1f", "\\u001f"},
      {"delete stays", "\x7f", "\x7f"},
      {"non-ASCII stays", "\xC3\xA9", "\xC3\xA9"},
      {"space stays", " ", " "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // after has 37 - at % 37 bytes (at 0 gives 37, at 36 gives 1, at 37 gives 37 again), so it is
    // never empty and the second copy of raw also moves across offsets.
    for (std::size_t at = 0; at < 40; ++at) {
      const std::string before(at, 'a');
      const std::string after(37 - at % 37, 'z');
      std::string out;
      // raw appears twice so that the scan is also checked resuming after an escape.
      append_json_string(out, before + row.raw + after + row.raw);
      EXPECT_EQ(out, "\"" + before + row.escaped + after + row.escaped + "\"") << at;
    }
  }
}

TEST(JsonWriterTest, PrettyNesting) {
  JsonWriter w(JsonWriter::Layout::kPretty);
  w.begin_object()
      .key("a")
      .begin_array()
      .uint(1)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array();
  w.end_array().key("b").begin_object().key("c").boolean(false).end_object().end_object();
  // Pretty output indents two spaces per level, writes ": " after keys and prints an empty object
  // or array as {} or [] with no line break inside.
  EXPECT_EQ(w.str(),
            "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"c\": false\n  }\n}");
  // A default-constructed writer is compact: no spaces and no line breaks.
  JsonWriter c;
  c.begin_object()
      .key("a")
      .begin_array()
      .uint(1)
      .string("x")
      .end_array()
      .key("b")
      .null()
      .end_object();
  EXPECT_EQ(c.str(), R"({"a":[1,"x"],"b":null})");
}

}  // namespace
}  // namespace vellora
