/*
 * Turns one formatting request into a ready HTTP client and a streaming POST request, and sends
 * nothing. Configured values are trimmed and fall back to the catalogue's defaults. A missing key,
 * endpoint or model fails with a text for the user. The provider's dialect shapes the request, and
 * the run header, method and JSON content type are added after it.
 */
#include "providers/provider_request.h"

#include "lib/text_util.h"
#include "platform/key_protector.h"
#include "providers/dialect.h"

namespace vellora {

std::string effective_base_url(std::string_view default_base_url, std::string_view configured) {
  std::string_view chosen = trim_unicode_whitespace(configured);
  if (chosen.empty()) chosen = default_base_url;
  while (!chosen.empty() && chosen.back() == '/')
    chosen.remove_suffix(1);
  return std::string(chosen);
}

Result<ProviderRequest> build_provider_request(const RequestContext& context, EnvLookup env) {
  // The client is built first, so a failure to configure it from the environment is reported
  // before any missing setting.
  auto client = build_http_client(std::move(env));
  if (!client) return fail(client.error());
  const ProviderInfo& p = context.provider;
  const std::string name(p.name);

  std::string key(trim_unicode_whitespace(context.config.api_key));
  // The stored key is held by a locked keyring: the request goes neither with
  // its sealed text nor without a key, either of which the provider refuses
  // as a wrong key.
  if (key.empty() && context.config.keyring_locked) return fail(platform::keyring_locked_text());
  // This check runs after the locked-keyring case, so a locked keyring is reported instead of a
  // missing key.
  if (p.needs_key && key.empty()) {
    return fail("Manca la chiave API per " + name + ". Aggiungila in Impostazioni → Provider AI.");
  }
  std::string endpoint = effective_base_url(p.default_base_url, context.config.base_url);
  if (endpoint.empty()) {
    return fail("Manca l'endpoint (URL) per " + name + ". Impostalo in Impostazioni.");
  }
  std::string model(trim_unicode_whitespace(context.config.model));
  if (model.empty()) model = std::string(p.default_model);
  if (model.empty()) {
    return fail("Manca il nome del modello per " + name + ". Impostalo in Impostazioni.");
  }
  const ResolvedRequest resolved{p,
                                 std::move(key),
                                 std::move(endpoint),
                                 std::move(model),
                                 std::string(trim_unicode_whitespace(context.config.api_version)),
                                 context.system_prompt,
                                 context.user_text};
  // Headers set by the dialect come first, and the run header and Content-Type are appended after
  // them. The method is set to POST whatever the dialect chose.
  HttpRequest request = dialect_for(p.kind).stream_request(resolved);
  if (!p.run_header.name.empty()) {
    request.headers.emplace_back(std::string(p.run_header.name), std::string(p.run_header.value));
  }
  request.method = "POST";
  request.headers.emplace_back("Content-Type", "application/json");
  return ProviderRequest{std::move(*client), std::move(request)};
}

}  // namespace vellora
