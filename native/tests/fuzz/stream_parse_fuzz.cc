// Feeds arbitrary bytes, in two chunks split where the first byte says, through
// the line splitter and every "data:" payload through the three parsers.
// Checks that every line comes out as valid UTF-8 without a final CR or LF.
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/text_util.h"
#include "providers/dialect.h"
#include "providers/sse_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);
  vellora::LineBuffer buffer;
  simdjson::dom::parser parser;
  std::vector<std::string> warnings;
  for (std::string_view chunk : {input.substr(0, split), input.substr(split)}) {
    buffer.append(chunk);
    while (auto line = vellora::next_stream_line(buffer)) {
      if (!vellora::is_valid_utf8(*line)) std::abort();
      if (!line->empty() && (line->back() == '\n' || line->back() == '\r')) std::abort();
      if (line->rfind("data:", 0) != 0) continue;
      const std::string_view payload =
          vellora::trim_unicode_whitespace(std::string_view(*line).substr(5));
      simdjson::dom::element value;
      if (parser.parse(payload.data(), payload.size()).get(value) != simdjson::SUCCESS) continue;
      vellora::parse_openai_chunk(value, warnings);
      vellora::parse_anthropic_event(value, warnings);
      vellora::parse_gemini_chunk(value, warnings);
    }
  }
  return 0;
}
