// Feeds arbitrary bytes, in two chunks split where the first byte says, through
// the line splitter, and through the SSE reader with every payload given to
// the three dialects' parsers, lone surrogate halves kept as a run keeps them.
// Checks that every line comes out as valid UTF-8 without a final CR or LF,
// every payload as valid, non-empty UTF-8, and every text piece, once its
// halves are joined, as valid UTF-8 too.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/text_util.h"
#include "providers/dialect.h"
#include "providers/payload_json.h"
#include "providers/sse_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);
  const std::string_view chunks[] = {input.substr(0, split), input.substr(split)};

  vellora::LineBuffer buffer;
  for (std::string_view chunk : chunks) {
    buffer.append(chunk);
    while (auto line = vellora::next_stream_line(buffer)) {
      if (!vellora::is_valid_utf8(*line)) std::abort();
      if (!line->empty() && (line->back() == '\n' || line->back() == '\r')) std::abort();
    }
  }

  vellora::SseReader reader;
  vellora::PayloadParser parser(vellora::PayloadParser::LoneHalves::kKeep);
  vellora::SurrogateJoiner joiner;
  std::vector<std::string> warnings;
  for (std::string_view chunk : chunks) {
    reader.append(chunk);
    for (auto item = reader.next(); item.kind == vellora::SseItem::Kind::kData;
         item = reader.next()) {
      if (item.payload.empty() || !vellora::is_valid_utf8(item.payload)) std::abort();
      simdjson::dom::element value;
      if (parser.parse(item.payload).get(value) != simdjson::SUCCESS) continue;
      for (auto kind :
           {vellora::ApiKind::kOpenAi, vellora::ApiKind::kAnthropic, vellora::ApiKind::kGemini}) {
        vellora::StreamPiece piece = vellora::dialect_for(kind).parse_event(value, warnings);
        joiner.join(piece.text);
        if (!vellora::is_valid_utf8(piece.text)) std::abort();
      }
    }
  }
  if (!vellora::is_valid_utf8(joiner.finish())) std::abort();
  return 0;
}
