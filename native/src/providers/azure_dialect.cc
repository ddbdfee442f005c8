// Azure OpenAI deployments: the deployment name is the resolved model.
#include "providers/provider_request.h"

namespace vellora {

HttpRequest azure_request(const ResolvedRequest& r) {
  HttpRequest request;
  request.url = r.endpoint + "/openai/deployments/" + r.model +
                "/chat/completions?api-version=" + r.api_version;
  request.headers.emplace_back("api-key", r.key);
  request.body = chat_completions_body(r);
  return request;
}

}  // namespace vellora
