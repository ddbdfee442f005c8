/*
 * Checks the Italian texts that a failed request ends with. network_error_message picks its text
 * from the chain of causes in a TransportError and from the provider. http_error_message builds
 * "<name> ha risposto con errore <status>: <message>" from a status and a response body, then adds
 * a hint chosen by the status. Both tests are tables of rows, and each row runs under SCOPED_TRACE
 * so that a failure names its row. find_provider is dereferenced without a check, so every id used
 * here must be a known provider.
 */
#include "providers/failure_texts.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

// The ProviderInfo is copied once into a function-local static, so every row of the HTTP test is
// compared against the same provider; the first call needs find_provider("openai") to succeed.
const ProviderInfo& openai() {
  static const ProviderInfo p = *find_provider("openai");
  return p;
}

// The rows show the choice. A chain that starts with kConnect takes the connection text, even when
// a kTimeout follows it. A chain whose only cause is kTimeout takes the short time-out text. A
// kBody cause falls to "Errore di rete verso" plus the top message. For a refused connection,
// ollama gets its own install-and-start text with no URL, while custom gets the generic text with
// the top message in parentheses.
TEST(FailureTexts, NetworkErrorsByTheirChainOfCauses) {
  const TransportError refused{
      "error sending request for url (http://127.0.0.1:1/v1/models)",
      {{CauseKind::kConnect, "client error (Connect)"}, {CauseKind::kIo, "Connection refused"}}};
  const TransportError connect_by_timeout{"error sending request for url (x)",
                                          {{CauseKind::kConnect, "c"}, {CauseKind::kTimeout, "t"}}};
  const TransportError timed_out{"error sending request for url (x)", {{CauseKind::kTimeout, "t"}}};
  const TransportError body{"error decoding response body", {{CauseKind::kBody, "b"}}};
  struct Row {
    const char* name;
    // A reference, so each row points at one of the errors declared above, which live for the
    // whole test.
    const TransportError& error;
    std::string_view id;
    std::string expected;
  };
  const Row rows[] = {
      {"ollama refused", refused, "ollama",
       "Impossibile collegarsi a Ollama: verifica che sia installato e avviato sul computer."},
      {"custom refused", refused, "custom",
       "Impossibile connettersi a Personalizzato (OpenAI-compatibile): controlla la connessione "
       "internet o eventuali blocchi di rete/VPN aziendale. (error sending request for url "
       "(http://127.0.0.1:1/v1/models))"},
      {"connect caused by a time-out", connect_by_timeout, "ollama",
       "Impossibile collegarsi a Ollama: verifica che sia installato e avviato sul computer."},
      {"time-out", timed_out, "groq", "Timeout di rete verso Groq."},
      {"other", body, "deepseek", "Errore di rete verso DeepSeek: error decoding response body"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(network_error_message(row.error, *find_provider(row.id)), row.expected);
  }
}

// The rows show the message lookup order. It is error.message in an object, or the same in an
// array's first element, then a top-level message, then detail. When error.message is not a
// string, the whole raw body is used, even if a top-level message exists. The hints are: 401 and
// 403 share the key hint, 404 gets the model hint, 429 gets the quota hint, and every tested
// status from 500 to 599 gets the service hint; 402, 405 and 499 get none.
TEST(FailureTexts, HttpErrorsTakeTheProvidersMessageAndTheHint) {
  const std::string html(2000, 'h');
  // Holds 599 ASCII bytes, then one 4-byte character as the 600th character. The cut at 600 keeps
  // that character whole, so the expected text is its first 603 bytes and "tail" is dropped.
  const std::string astral = std::string(599, 'a') + "\xF0\x9F\x98\x80" + "tail";
  // Every hint begins with " — " and is appended directly after the message, so an empty body
  // still leaves "502: " before it.
  const std::string k401 = " — controlla che la chiave API sia corretta e attiva.";
  const std::string k404 =
      " — il modello o l'endpoint non esiste: prova \"Carica modelli\" nelle Impostazioni.";
  const std::string k429 =
      " — limite di richieste o credito esaurito: riprova più tardi o controlla il tuo piano.";
  const std::string k5xx = " — problema temporaneo del servizio, riprova tra poco.";
  struct Row {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string expected_tail;  // after "OpenAI (ChatGPT) ha risposto con errore "
  };
  const Row rows[] = {
      {"401 error message", 401, R"({"error":{"message":"Incorrect API key"}})",
       "401: Incorrect API key" + k401},
      {"403 same hint", 403, R"({"error":{"message":"no"}})", "403: no" + k401},
      {"array first element", 400, R"([{"error":{"message":"from array"}}])", "400: from array"},
      {"top-level message", 400, R"({"message":"top"})", "400: top"},
      {"detail", 422, R"({"detail":"bad field"})", "422: bad field"},
      {"message of wrong type falls back to raw", 400, R"({"error":{"message":{}},"message":"x"})",
       R"(400: {"error":{"message":{}},"message":"x"})"},
      {"404 hint", 404, "not found", "404: not found" + k404},
      {"429 hint", 429, "{}", "429: {}" + k429},
      {"502 empty body", 502, "", "502: " + k5xx},
      {"html cut at 600", 400, html, "400: " + html.substr(0, 600)},
      {"astral 600th character kept whole", 400, astral, "400: " + astral.substr(0, 603)},
      {"402 no hint", 402, "x", "402: x"},
      {"405 no hint", 405, "x", "405: x"},
      {"499 no hint", 499, "x", "499: x"},
      {"500 hint", 500, "x", "500: x" + k5xx},
      {"503 hint", 503, "x", "503: x" + k5xx},
      {"599 hint", 599, "x", "599: x" + k5xx},
      {"a number beyond 64 bits elsewhere", 400,
       R"({"error":{"message":"big","code":123456789012345678901234}})", "400: big"},
      {"a lone half in the message is U+FFFD, a pair is its character", 400,
       R"({"error":{"message":"a\ud83d b\ude00 c\ud83d\ude00"}})",
       "400: a\xEF\xBF\xBD b\xEF\xBF\xBD c\xF0\x9F\x98\x80"},
      {"a lone half in a member nothing reads", 401,
       R"({"error":{"message":"Incorrect API key","param":"\udc00"}})",
       "401: Incorrect API key" + k401},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the part after this fixed prefix varies between rows, so expected_tail holds just that
    // part.
    EXPECT_EQ(http_error_message(openai(), row.status, row.body),
              "OpenAI (ChatGPT) ha risposto con errore " + row.expected_tail);
  }
}

}  // namespace
}  // namespace vellora
