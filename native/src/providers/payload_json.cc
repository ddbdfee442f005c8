#include "providers/payload_json.h"

#include <cstring>

#include "lib/json_reader.h"

namespace vellora {

simdjson::simdjson_result<simdjson::dom::element> PayloadParser::parse(std::string_view payload) {
  if (padded_.size() < payload.size() + simdjson::SIMDJSON_PADDING) {
    padded_.resize(payload.size() + simdjson::SIMDJSON_PADDING);
  }
  if (!payload.empty()) std::memcpy(padded_.data(), payload.data(), payload.size());
  simdjson::dom::element root;
  const auto error = parser_.parse(padded_.data(), payload.size(), false).get(root);
  if (error == simdjson::SUCCESS) return simdjson::dom::element(root);
  if (error != simdjson::NUMBER_ERROR) return error;
  unrepresentable_.assign(payload);
  auto tolerant = json::parse_document(parser_, unrepresentable_);
  if (!tolerant) return error;
  return simdjson::dom::element(*tolerant);
}

}  // namespace vellora
