/*
 * Builds the Italian texts shown when a request to a provider fails. Transport failures are worded
 * by kind: a connection failure (with its own text when the provider names a local service), a
 * time-out, or any other error. HTTP error replies use the provider's own JSON message string when
 * one is found, else a cut copy of the body, followed by a hint chosen by the status code.
 */
#include "providers/failure_texts.h"

#include <simdjson.h>

#include <optional>

#include "lib/text_util.h"
#include "providers/payload_json.h"

namespace vellora {
namespace {

// Bound passed to cut_scalar_values when the body yields no usable message string.
constexpr std::size_t kBodyCutChars = 600;

// The first of the four places a provider puts its message, when it is present;
// nullopt when the body is not JSON or none is present.
std::optional<simdjson::dom::element> message_value(PayloadParser& parser, std::string_view body) {
  simdjson::dom::element root;
  if (parser.parse(body).get(root) != simdjson::SUCCESS) return std::nullopt;
  // The two pointer paths work on any root shape. The bare keys below apply only to an object
  // root, so an array root without "/0/error/message" gives nullopt.
  for (std::string_view path : {"/error/message", "/0/error/message"}) {
    simdjson::dom::element found;
    if (root.at_pointer(path).get(found) == simdjson::SUCCESS) return found;
  }
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  // "message" wins over "detail" when both exist. The element may be of any JSON type; the caller
  // keeps it only when it is a string.
  for (std::string_view key : {"message", "detail"}) {
    simdjson::dom::element found;
    if (object.at_key(key).get(found) == simdjson::SUCCESS) return found;
  }
  return std::nullopt;
}

// Chooses the suffix appended after the message. For example, 503 gets the temporary-service hint,
// while 400 or any other unlisted 4xx gets an empty suffix.
std::string_view status_hint(std::uint16_t status) {
  if (status == 401 || status == 403)
    return " — controlla che la chiave API sia corretta e attiva.";
  if (status == 404) {
    return " — il modello o l'endpoint non esiste: prova \"Carica modelli\" nelle Impostazioni.";
  }
  if (status == 429) {
    return " — limite di richieste o credito esaurito: riprova più tardi o controlla il tuo piano.";
  }
  if (status >= 500) return " — problema temporaneo del servizio, riprova tra poco.";
  return {};
}

}  // namespace

std::string network_error_message(const TransportError& error, const ProviderInfo& provider) {
  const std::string name(provider.name);
  if (error.is_connect()) {
    // A non-empty local_service switches to a text naming that service, and the transport
    // description is left out.
    if (!provider.local_service.empty()) {
      return "Impossibile collegarsi a " + std::string(provider.local_service) +
             ": verifica che sia installato e avviato sul computer.";
    }
    return "Impossibile connettersi a " + name +
           ": controlla la connessione internet o eventuali blocchi di rete/VPN aziendale. (" +
           error.description + ")";
  }
  if (error.is_timeout()) return "Timeout di rete verso " + name + ".";
  return "Errore di rete verso " + name + ": " + error.description;
}

std::string http_error_message(const ProviderInfo& provider, std::uint16_t status,
                               std::string_view body) {
  std::string message;
  // Declared here because the element returned by message_value points into this parser's
  // document, so the parser must outlive the read of `text`.
  PayloadParser parser;
  std::string_view text;
  // A message that is present but not a string, such as a number or an object, also falls back to
  // the cut body.
  if (auto value = message_value(parser, body);
      value && value->get_string().get(text) == simdjson::SUCCESS) {
    message = text;
  } else {
    message = cut_scalar_values(body, kBodyCutChars);
  }
  return std::string(provider.name) + " ha risposto con errore " + std::to_string(status) + ": " +
         message + std::string(status_hint(status));
}

}  // namespace vellora
