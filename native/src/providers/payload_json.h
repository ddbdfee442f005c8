// The one reader of a provider's JSON (a stream payload, a model listing, an
// error body). simdjson's DOM refuses two things that JSON allows: a number it
// cannot hold (beyond 64 bits, say: NUMBER_ERROR) and a "\uD83D" escape
// without its other half (STRING_ERROR), which a server writes when it cuts a
// text between the two halves of a pair. Such a payload is read again through
// the core's tolerant reader, so that nothing of it is lost: the number reads
// as a float, the lone half as U+FFFD, or, for a stream, as the half itself.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class PayloadParser {
 public:
  enum class LoneHalves {
    kReplace,  // U+FFFD in its string: a listing, an error body
    // The half itself in WTF-8 (text_util.h): a stream's texts, whose pair
    // split across two payloads SurrogateJoiner puts together again.
    kKeep,
  };

  explicit PayloadParser(LoneHalves halves = LoneHalves::kReplace) : halves_(halves) {}

  // The root of `payload`, or the DOM's own error when it is not JSON even
  // so. The element stays valid until the next call.
  simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view payload);

 private:
  LoneHalves halves_;
  simdjson::dom::parser parser_;
  // simdjson reads up to SIMDJSON_PADDING bytes past the end: one buffer kept
  // for every payload instead of a fresh copy each time.
  std::vector<char> padded_;
  std::string repaired_;  // a payload the DOM refused, as the tolerant reader rewrote it
  std::vector<std::uint16_t> sources_;  // see keep_lone_halves
};

}  // namespace vellora
