/*
 * Holds the parts every Dialect shares: the listing request built from its listing path and auth
 * headers, the OpenAI-shaped reading of a listing reply, and the map from ApiKind to each dialect.
 */
#include "providers/dialect.h"

#include "providers/json_access.h"

namespace vellora {

using json_access::as_string;
using json_access::member;

Result<HttpRequest> Dialect::listing_request(const std::string& endpoint,
                                             const std::string& key) const {
  auto path = listing_path();
  // A dialect that cannot list models passes its own explanation on as the failure.
  if (!path) return fail(path.error());
  HttpRequest request;
  request.url = endpoint + *path;
  request.headers = auth_headers(key);
  return request;
}

std::vector<std::string> Dialect::listed_models(simdjson::dom::element root) const {
  std::vector<std::string> ids;
  auto list = member(root, "data");
  if (!list) list = member(root, "models");
  simdjson::dom::array items;
  if (!list || list->get_array().get(items) != simdjson::SUCCESS) return ids;
  for (simdjson::dom::element item : items) {
    const auto id = member(item, "id");
    // An element whose chosen field is not a string is skipped; an "id" that is present but not a
    // string does not fall back to "name".
    if (auto text = as_string(id ? id : member(item, "name"))) ids.emplace_back(*text);
  }
  return ids;
}

const Dialect& dialect_for(ApiKind kind) {
  switch (kind) {
    case ApiKind::kAnthropic:
      return anthropic_dialect();
    case ApiKind::kGemini:
      return gemini_dialect();
    case ApiKind::kAzure:
      return azure_dialect();
    case ApiKind::kOpenAi:
      break;
  }
  return openai_dialect();
}

}  // namespace vellora
