#include "providers/sse_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace vellora {
namespace {

// Feeds `input` in two chunks split at `split` and collects every line.
std::vector<std::string> lines_of(std::string_view input, std::size_t split) {
  LineBuffer buffer;
  std::vector<std::string> lines;
  for (std::string_view chunk : {input.substr(0, split), input.substr(split)}) {
    buffer.append(chunk);
    while (auto line = next_stream_line(buffer))
      lines.push_back(*line);
  }
  return lines;
}

TEST(StreamLines, EveryInputAtEverySplitPoint) {
  struct Row {
    const char* name;
    std::string_view input;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"lf", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"blank lines kept", "a\n\n\r\nb\n", {"a", "", "", "b"}},
      {"last line without lf stays", "a\nrest", {"a"}},
      {"cr alone ends no line", "a\rb\rc\r", {}},
      {"cr then lf in mixed order", "x\r\r\n\ny\n\r\n", {"x", "", "y", ""}},
      {"multi-byte character", "\xE2\x82\xAC\xF0\x9F\x98\x80\n", {"\xE2\x82\xAC\xF0\x9F\x98\x80"}},
      {"invalid byte only in its line", "ok\n\xFFz\nok\n", {"ok", "\xEF\xBF\xBDz", "ok"}},
      {"several per chunk", "data: 1\ndata: 2\ndata: 3\n", {"data: 1", "data: 2", "data: 3"}},
  };
  for (const Row& row : rows) {
    for (std::size_t split = 0; split <= row.input.size(); ++split) {
      SCOPED_TRACE(std::string(row.name) + " split at " + std::to_string(split));
      EXPECT_EQ(lines_of(row.input, split), row.expected);
    }
  }
}

TEST(StreamLines, ByteByByteKeepsOnlyTheIncompleteLine) {
  LineBuffer buffer;
  std::vector<std::string> lines;
  const std::string input = "first\r\nsecond\npartial";
  for (char c : input) {
    buffer.append(std::string_view(&c, 1));
    while (auto line = next_stream_line(buffer))
      lines.push_back(*line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(buffer.pending_bytes(), 7u);
  EXPECT_FALSE(buffer.has_line());
}

}  // namespace
}  // namespace vellora
