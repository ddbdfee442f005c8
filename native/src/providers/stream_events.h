// The three shapes of streamed answers, read from one parsed "data:" payload.
// Pure functions: all that persists between lines is the run's warning list.
#pragma once

#include <simdjson.h>

#include <string>
#include <vector>

namespace vellora {

// A piece of answer text (possibly empty), or a stream error that ends the run.
struct StreamPiece {
  bool is_error = false;
  std::string text;
};

StreamPiece parse_anthropic_event(simdjson::dom::element event, std::vector<std::string>& warnings);
StreamPiece parse_gemini_chunk(simdjson::dom::element chunk, std::vector<std::string>& warnings);
// OpenAI-compatible chat completions and Azure OpenAI.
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
