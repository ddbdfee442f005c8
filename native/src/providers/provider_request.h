// One formatting request turned into the streaming HTTP request of the
// provider's dialect, after every check that needs no network.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/settings.h"
#include "providers/catalog.h"
#include "providers/http_client.h"

namespace vellora {

struct RequestContext {
  std::string_view system_prompt;
  std::string_view user_text;
  const ProviderInfo& provider;
  const ProviderConfig& config;
};

struct ProviderRequest {
  HttpClient client;
  HttpRequest request;
};

// The configured endpoint trimmed, else the default; every final "/" removed.
std::string effective_base_url(std::string_view default_base_url, std::string_view configured);

// The configured model trimmed, else the catalogue's default; empty when
// neither is set. The model the request asks for.
std::string effective_model(const ProviderInfo& provider, const ProviderConfig& config);

// The ready request, or the first of the texts for a missing key, endpoint or
// model (or the client's configuration failure). Sends nothing.
Result<ProviderRequest> build_provider_request(const RequestContext& context,
                                               EnvLookup env = process_env);

}  // namespace vellora
