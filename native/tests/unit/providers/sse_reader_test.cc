#include "providers/sse_reader.h"

#include <gtest/gtest.h>

#include <limits>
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

TEST(LineBuffer, EveryInputAtEverySplitPoint) {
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

TEST(LineBuffer, ByteByByteKeepsOnlyTheIncompleteLine) {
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

// What the reader gives for `chunks` fed in turn, until the stream ends: each
// payload, "[DONE]" or "<too long>".
std::vector<std::string> items_of(const std::vector<std::string_view>& chunks,
                                  std::size_t max_line) {
  SseReader reader(max_line);
  std::vector<std::string> items;
  for (std::string_view chunk : chunks) {
    reader.append(chunk);
    for (SseItem item = reader.next(); item.kind != SseItem::Kind::kNeedMore;
         item = reader.next()) {
      if (item.kind == SseItem::Kind::kDone) items.emplace_back("[DONE]");
      if (item.kind == SseItem::Kind::kTooLong) items.emplace_back("<too long>");
      if (item.kind != SseItem::Kind::kData) return items;
      items.emplace_back(item.payload);
    }
  }
  return items;
}

TEST(SseReader, EveryTranscriptAtEverySplitPointAndByteByByte) {
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  struct Row {
    const char* name;
    std::string_view input;
    std::vector<std::string> expected;
    std::size_t max_line = kNoLimit;
  };
  const Row rows[] = {
      {"openai",
       "data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: [DONE]\n\n",
       {"{\"a\":1}", "{\"b\":2}", "[DONE]"}},
      {"anthropic events with their names",
       "event: message_start\ndata: {}\n\nevent: ping\ndata: {\"x\":1}\n\n",
       {"{}", "{\"x\":1}"}},
      {"comments, id and retry lines", ": keep-alive\nid: 7\nretry: 10\ndata: x\n", {"x"}},
      {"crlf", "data: a\r\ndata: b\r\n", {"a", "b"}},
      {"cr alone ends no line", "data: a\rdata: b\r", {}},
      {"no space after the colon", "data:x\n", {"x"}},
      {"unicode blanks trimmed", "data: \xC2\xA0 x y \t\n", {"x y"}},
      {"empty payloads skipped", "data:\ndata:   \ndata: z\n", {"z"}},
      {"capitals and a leading blank skipped", "DATA: x\n data: y\nData: z\n", {}},
      {"[DONE] without a space stops at once",
       "data: a\ndata:[DONE]  \ndata: b\n",
       {"a", "[DONE]"}},
      {"last line without lf dropped", "data: a\ndata: b", {"a"}},
      {"[DONE] without lf is not seen", "data: a\ndata: [DONE]", {"a"}},
      {"multi-byte character", "data: caff\xC3\xA8\n", {"caff\xC3\xA8"}},
      {"invalid byte replaced", "data: \xFFx\ndata: ok\n", {"\xEF\xBF\xBDx", "ok"}},
      {"line within the bound", "data: ab\ndata: c\n", {"ab", "c"}, 8},
      {"line past the bound", "data: a\ndata: 123456789\ndata: b\n", {"a", "<too long>"}, 8},
      {"leading byte-order mark dropped",
       "\xEF\xBB\xBF"
       "data: a\ndata: b\n",
       {"a", "b"}},
      {"only the stream's first mark is dropped",
       "\xEF\xBB\xBF"
       "\xEF\xBB\xBF"
       "data: a\ndata: b\n\xEF\xBB\xBF"
       "data: c\n",
       {"b"}},
      {"a lone mark byte is kept",
       "\xEF"
       "data: a\ndata: b\n",
       {"b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(items_of({row.input}, row.max_line), row.expected);
    for (std::size_t split = 0; split <= row.input.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      EXPECT_EQ(items_of({row.input.substr(0, split), row.input.substr(split)}, row.max_line),
                row.expected);
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < row.input.size(); ++i)
      bytes.push_back(row.input.substr(i, 1));
    SCOPED_TRACE("byte by byte");
    EXPECT_EQ(items_of(bytes, row.max_line), row.expected);
  }
}

TEST(SseReader, BytesWaitingPastTheBoundStopTheStream) {
  SseReader reader(8);
  reader.append("data: 12");
  EXPECT_EQ(reader.next().kind, SseItem::Kind::kNeedMore);
  reader.append("3");
  EXPECT_EQ(reader.next().kind, SseItem::Kind::kTooLong);
}

}  // namespace
}  // namespace vellora
