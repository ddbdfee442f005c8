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

inline constexpr std::string_view kDefaultAzureApiVersion = "2024-10-21";
inline constexpr std::string_view kAnthropicVersion = "2026-10-21";

struct RequestContext {
  std::string_view system_prompt;
  std::string_view user_text;
  const ProviderInfo& provider;
  const ProviderConfig& config;
};

// The values a dialect puts into its request, resolved once.
struct ResolvedRequest {
  const ProviderInfo& provider;
  std::string key;
  std::string endpoint;
  std::string model;
  std::string api_version;  // Azure only
  std::string_view system_prompt;
  std::string_view user_text;
};

struct ProviderRequest {
  HttpClient client;
  HttpRequest request;
};

// The configured endpoint trimmed, else the default; every final "/" removed.
std::string effective_base_url(std::string_view default_base_url, std::string_view configured);

// The ready request, or the first of the texts for a missing key, endpoint or
// model (or the client's configuration failure). Sends nothing.
Result<ProviderRequest> build_provider_request(const RequestContext& context,
                                               EnvLookup env = process_env);

// The dialects' request builders, one file each.
HttpRequest openai_request(const ResolvedRequest& r);
HttpRequest azure_request(const ResolvedRequest& r);
HttpRequest anthropic_request(const ResolvedRequest& r);
HttpRequest gemini_request(const ResolvedRequest& r);

// Whether an Anthropic model asks for the server-side fallback.
bool uses_anthropic_fallback(std::string_view model);

// Shared by the OpenAI-compatible and Azure bodies.
std::string chat_completions_body(const ResolvedRequest& r);

}  // namespace vellora
