/*
 * Fetches the models a provider offers. It checks the key and endpoint, asks the provider's
 * dialect for a listing request, waits for the head and then a capped body, parses it with
 * PayloadParser and filters, sorts and de-duplicates the ids. Each failure returns one user-facing
 * text.
 */
#include "providers/model_listing.h"

#include <algorithm>
#include <array>

#include "lib/json_writer.h"
#include "lib/text_util.h"
#include "platform/key_protector.h"
#include "providers/catalog.h"
#include "providers/dialect.h"
#include "providers/failure_texts.h"
#include "providers/http_client.h"
#include "providers/payload_json.h"
#include "providers/provider_request.h"

namespace vellora {
namespace {

// An id that contains any of these words anywhere is not a chat model; the match is case
// sensitive.
constexpr std::array<std::string_view, 8> kExcludedModelWords = {
    "audio", "realtime", "tts", "transcribe", "image", "embedding", "search", "moderation"};

}  // namespace

bool is_chat_model(std::string_view id) {
  // The one-letter "o" test admits any id starting with o; for example "o3-mini" passes, while
  // "o3-mini-search" is then rejected for "search". An empty id matches no prefix and is rejected.
  const bool chat_prefix =
      id.substr(0, 3) == "gpt" || id.substr(0, 1) == "o" || id.substr(0, 7) == "chatgpt";
  if (!chat_prefix) return false;
  return std::none_of(
      kExcludedModelWords.begin(), kExcludedModelWords.end(),
      [id](std::string_view word) { return id.find(word) != std::string_view::npos; });
}

// Writes the ids as a JSON array of strings in the order given, for example ["a","b"].
std::string model_list_json(const std::vector<std::string>& ids) {
  JsonWriter w;
  w.begin_array();
  for (const std::string& id : ids)
    w.string(id);
  w.end_array();
  return w.take();
}

Result<std::vector<std::string>> list_models(std::string_view provider_id,
                                             const ProviderConfig& config,
                                             const ListLimits& limits) {
  const auto provider = find_provider(provider_id);
  if (!provider) return fail("Provider sconosciuto: " + std::string(provider_id));
  auto client = build_http_client(limits.env);
  if (!client) return fail(client.error());
  // A key made only of whitespace counts as empty in the checks below.
  const std::string key(trim_unicode_whitespace(config.api_key));
  // A locked keyring is checked before needs_key, so an empty key from a locked keyring reports
  // the lock rather than asking for a key.
  if (key.empty() && config.keyring_locked) return fail(platform::keyring_locked_text());
  if (provider->needs_key && key.empty()) return fail("Inserisci prima la chiave API.");
  const std::string endpoint = effective_base_url(provider->default_base_url, config.base_url);
  if (endpoint.empty()) return fail("Inserisci prima l'endpoint (URL).");
  const Dialect& dialect = dialect_for(provider->kind);
  auto request = dialect.listing_request(endpoint, key);
  if (!request) return fail(request.error());

  // With no cancel handle, the waits are bounded only by the timeouts in limits.
  HttpExchange exchange(*client, std::move(*request), nullptr);
  // Any status other than a time-out or a failure, kReady included, goes on to read the body.
  switch (exchange.wait_head(Clock::now() + limits.head_timeout)) {
    case WaitStatus::kTimedOut:
      return fail("Timeout durante la richiesta dell'elenco modelli.");
    case WaitStatus::kFailed:
      return fail(network_error_message(exchange.error(), *provider));
    default:
      break;
  }
  // Asking for max_body + 1 bytes tells an over-long body apart from one of exactly max_body
  // bytes. With the default 32 MiB, a body that reaches 32 MiB + 1 is dropped. Each chunk gets a
  // fresh idle deadline.
  BodyRead body = read_body(exchange, limits.max_body + 1,
                            [&] { return Clock::now() + limits.body_idle_timeout; });
  // A body that failed, stalled or grew past the bound counts as empty.
  if (body.status != WaitStatus::kEnd || body.bytes.size() > limits.max_body) body.bytes.clear();
  std::string text = utf8_lossy(body.bytes);
  const std::uint16_t status = exchange.status();
  // The status is checked only after the body is read, so a non-2xx message can quote the
  // provider's text, which is empty if the body was unreadable.
  if (status < 200 || status > 299) return fail(http_error_message(*provider, status, text));

  // With the default kReplace, a lone surrogate half in an id reads as U+FFFD.
  PayloadParser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(text).get(root); error != simdjson::SUCCESS) {
    return fail(std::string("Risposta non valida: ") + simdjson::error_message(error));
  }
  std::vector<std::string> ids = dialect.listed_models(root);
  if (provider->chat_models_only) {
    std::erase_if(ids, [](const std::string& id) { return !is_chat_model(id); });
  }
  // Sorting comes first because std::unique only drops adjacent duplicates.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // A list left empty by the filter also fails, so a successful result always holds at least one
  // id.
  if (ids.empty()) return fail("Nessun modello trovato per questa chiave.");
  return ids;
}

}  // namespace vellora
