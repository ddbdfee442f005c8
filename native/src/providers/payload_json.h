// The one reader of a provider's JSON (a stream payload, a model listing, an
// error body). simdjson's DOM refuses a number it cannot hold (beyond 64 bits,
// say) with NUMBER_ERROR although the JSON is valid; such a payload is read
// again through the core's reader, which tolerates those numbers.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class PayloadParser {
 public:
  // The root of `payload`, or the DOM's own error when it is not JSON (also
  // NUMBER_ERROR when the second reading failed too). The element stays valid
  // until the next call.
  simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view payload);

 private:
  simdjson::dom::parser parser_;
  // simdjson reads up to SIMDJSON_PADDING bytes past the end: one buffer kept
  // for every payload instead of a fresh copy each time.
  std::vector<char> padded_;
  std::string unrepresentable_;  // a payload with a number the DOM cannot hold
};

}  // namespace vellora
