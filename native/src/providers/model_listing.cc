#include "providers/model_listing.h"

#include <algorithm>
#include <array>

#include "lib/json_reader.h"
#include "lib/json_writer.h"
#include "lib/text_util.h"
#include "providers/catalog.h"
#include "providers/failure_texts.h"
#include "providers/http_client.h"
#include "providers/provider_request.h"

namespace vellora {
namespace {

constexpr std::array<std::string_view, 8> kExcludedModelWords = {
    "audio", "realtime", "tts", "transcribe", "image", "embedding", "search", "moderation"};

std::optional<simdjson::dom::element> member(simdjson::dom::element value, std::string_view key) {
  simdjson::dom::object object;
  simdjson::dom::element found;
  if (value.get_object().get(object) != simdjson::SUCCESS ||
      object.at_key(key).get(found) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return found;
}

std::optional<std::string> string_of(std::optional<simdjson::dom::element> value) {
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

HttpRequest listing_request(ApiKind kind, const std::string& endpoint, const std::string& key) {
  HttpRequest request;
  request.method = "GET";
  switch (kind) {
    case ApiKind::kAnthropic:
      request.url = endpoint + "/v1/models?limit=1000";
      request.headers.emplace_back("x-api-key", key);
      request.headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
      break;
    case ApiKind::kGemini:
      request.url = endpoint + "/v1beta/models?pageSize=1000";
      request.headers.emplace_back("x-goog-api-key", key);
      break;
    case ApiKind::kOpenAi:
    case ApiKind::kAzure:
      request.url = endpoint + "/models";
      if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
      break;
  }
  return request;
}

}  // namespace

std::optional<std::string> pick_model_id(simdjson::dom::element item) {
  if (auto id = member(item, "id")) return string_of(id);
  if (auto name = member(item, "name")) return string_of(name);
  return std::nullopt;
}

std::optional<std::string> pick_gemini_model(simdjson::dom::element item) {
  simdjson::dom::array methods;
  if (auto found = member(item, "supportedGenerationMethods");
      found && found->get_array().get(methods) == simdjson::SUCCESS) {
    const bool generates =
        std::any_of(methods.begin(), methods.end(), [](simdjson::dom::element m) {
          std::string_view text;
          return m.get_string().get(text) == simdjson::SUCCESS && text == "generateContent";
        });
    if (!generates) return std::nullopt;
  }
  auto name = string_of(member(item, "name"));
  if (!name) return std::nullopt;
  std::string_view rest = *name;
  while (rest.substr(0, 7) == "models/")
    rest.remove_prefix(7);
  return std::string(rest);
}

bool is_chat_model(std::string_view id) {
  const bool chat_prefix =
      id.substr(0, 3) == "gpt" || id.substr(0, 1) == "o" || id.substr(0, 7) == "chatgpt";
  if (!chat_prefix) return false;
  return std::none_of(
      kExcludedModelWords.begin(), kExcludedModelWords.end(),
      [id](std::string_view word) { return id.find(word) != std::string_view::npos; });
}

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
  const std::string key(trim_unicode_whitespace(config.api_key));
  if (provider->needs_key && key.empty()) return fail("Inserisci prima la chiave API.");
  const std::string endpoint = effective_base_url(provider->default_base_url, config.base_url);
  if (endpoint.empty()) return fail("Inserisci prima l'endpoint (URL).");
  if (provider->kind == ApiKind::kAzure) {
    return fail(
        "Su Azure il \"modello\" è il nome del deployment creato nel portale Azure: inseriscilo a "
        "mano.");
  }

  HttpExchange exchange(*client, listing_request(provider->kind, endpoint, key), nullptr);
  switch (exchange.wait_head(Clock::now() + limits.head_timeout)) {
    case WaitStatus::kTimedOut:
      return fail("Timeout durante la richiesta dell'elenco modelli.");
    case WaitStatus::kFailed:
      return fail(network_error_message(exchange.error(), *provider));
    default:
      break;
  }
  BodyRead body = read_body(exchange, limits.max_body + 1,
                            [&] { return Clock::now() + limits.body_idle_timeout; });
  // A body that failed, stalled or grew past the bound counts as empty.
  if (body.status != WaitStatus::kEnd || body.bytes.size() > limits.max_body) body.bytes.clear();
  std::string text = utf8_lossy(body.bytes);
  const std::uint16_t status = exchange.status();
  if (status < 200 || status > 299) return fail(http_error_message(*provider, status, text));

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(text).get(root); error != simdjson::SUCCESS) {
    // Valid JSON with a number the DOM cannot hold: the core's reader takes it.
    auto tolerant =
        error == simdjson::NUMBER_ERROR ? json::parse_document(parser, text) : std::nullopt;
    if (!tolerant)
      return fail(std::string("Risposta non valida: ") + simdjson::error_message(error));
    root = *tolerant;
  }
  std::vector<std::string> ids;
  simdjson::dom::array items;
  std::optional<simdjson::dom::element> list;
  if (provider->kind == ApiKind::kGemini) {
    list = member(root, "models");
  } else {
    list = member(root, "data");
    if (!list) list = member(root, "models");
  }
  if (list && list->get_array().get(items) == simdjson::SUCCESS) {
    for (simdjson::dom::element item : items) {
      auto id = provider->kind == ApiKind::kGemini ? pick_gemini_model(item) : pick_model_id(item);
      if (id) ids.push_back(std::move(*id));
    }
  }
  if (provider->id == "openai") {
    std::erase_if(ids, [](const std::string& id) { return !is_chat_model(id); });
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return fail("Nessun modello trovato per questa chiave.");
  return ids;
}

}  // namespace vellora
