// A wire dialect: everything that differs between the ways of talking to a
// provider, behind one interface. The transport (http_client.h), the stream's
// framing (sse_reader.h), the JSON reading (payload_json.h), the run and the
// listing are shared and ask the dialect only for what is its own.
//
// Adding a dialect is one file and one catalogue row. The file is
// `providers/<name>_dialect.cc`: a class derived from Dialect (its auth
// headers, streaming request, listing path, event parse and, when the reply
// is not OpenAI's shape, listed_models) and `<name>_dialect()` returning its
// one instance, declared below beside the others. The row goes in kCatalog in
// catalog.cc, with the dialect's new ApiKind value (catalog.h) whose JSON name
// api_kind_name() gives; dialect_for() in dialect.cc maps that value to the
// instance. A new provider of an existing dialect is a row alone, and a quirk
// of one provider (an extra header, a listing filter, a local service) is a
// column of its row, never a check of its id.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "providers/catalog.h"
#include "providers/http_client.h"

namespace vellora {

// The values a dialect puts into its streaming request, resolved once.
struct ResolvedRequest {
  const ProviderInfo& provider;
  std::string key;  // trimmed; empty only for a provider that needs none
  std::string endpoint;
  std::string model;
  std::string api_version;  // as configured, trimmed; empty when not set
  std::string_view system_prompt;
  std::string_view user_text;
};

// A piece of answer text (possibly empty), or a stream error that ends the run.
struct StreamPiece {
  bool is_error = false;
  std::string text;

  static StreamPiece of(std::string_view text = {}) { return {false, std::string(text)}; }
  static StreamPiece error(std::string_view text) { return {true, std::string(text)}; }
};

class Dialect {
 public:
  virtual ~Dialect() = default;

  // The headers that carry the key, sent first by every request.
  virtual Headers auth_headers(const std::string& key) const = 0;

  // The URL, headers and body of the streaming request; the caller sets the
  // method and adds the provider's own header and the content type.
  virtual HttpRequest stream_request(const ResolvedRequest& r) const = 0;

  // What follows the endpoint in the URL of the model listing, or the text
  // saying why this dialect cannot list models.
  virtual Result<std::string> listing_path() const = 0;

  // The GET of listing_path() with the auth headers.
  Result<HttpRequest> listing_request(const std::string& endpoint, const std::string& key) const;

  // One parsed "data:" payload. Pure: all that persists between payloads is
  // the run's warning list, to which it may append.
  virtual StreamPiece parse_event(simdjson::dom::element payload,
                                  std::vector<std::string>& warnings) const = 0;

  // The model ids of a listing reply, in the reply's order, repeats kept. By
  // default the OpenAI shape, which Anthropic's listing shares: the "data"
  // (else "models") array, each element's "id" (else "name") when a string.
  virtual std::vector<std::string> listed_models(simdjson::dom::element root) const;
};

// The one dialect of each kind.
const Dialect& dialect_for(ApiKind kind);

const Dialect& openai_dialect();
const Dialect& azure_dialect();
const Dialect& anthropic_dialect();
const Dialect& gemini_dialect();

// What OpenAI-compatible chat completions and Azure OpenAI share: the body of
// the request and the events of the stream.
std::string chat_completions_body(const ResolvedRequest& r);
StreamPiece parse_openai_chunk(simdjson::dom::element chunk, std::vector<std::string>& warnings);

inline constexpr const char* kTruncatedWarning =
    "La risposta è stata troncata perché ha raggiunto la lunghezza massima.";
inline constexpr const char* kTruncatedModelWarning =
    "La risposta è stata troncata perché ha raggiunto la lunghezza massima del modello.";
inline constexpr const char* kGeminiSafetyWarning =
    "Gemini ha interrotto la risposta per motivi di sicurezza.";
inline constexpr const char* kContentFilterWarning =
    "Il filtro contenuti del provider ha interrotto la risposta.";

}  // namespace vellora
