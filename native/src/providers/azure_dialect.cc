// Azure OpenAI deployments: the deployment name is the resolved model, and the
// stream is OpenAI's.
#include "providers/dialect.h"

namespace vellora {
namespace {

// Sent when the settings name no version of their own.
constexpr std::string_view kDefaultApiVersion = "2024-10-21";

class AzureDialect final : public Dialect {
 public:
  Headers auth_headers(const std::string& key) const override { return {{"api-key", key}}; }

  HttpRequest stream_request(const ResolvedRequest& r) const override {
    const std::string_view version = r.api_version.empty() ? kDefaultApiVersion : r.api_version;
    HttpRequest request;
    request.url = r.endpoint + "/openai/deployments/" + r.model +
                  "/chat/completions?api-version=" + std::string(version);
    request.headers = auth_headers(r.key);
    request.body = chat_completions_body(r);
    return request;
  }

  Result<std::string> listing_path() const override {
    return fail(
        "Su Azure il \"modello\" è il nome del deployment creato nel portale Azure: inseriscilo a "
        "mano.");
  }

  StreamPiece parse_event(simdjson::dom::element payload,
                          std::vector<std::string>& warnings) const override {
    return parse_openai_chunk(payload, warnings);
  }
};

}  // namespace

const Dialect& azure_dialect() {
  static const AzureDialect dialect;
  return dialect;
}

}  // namespace vellora
