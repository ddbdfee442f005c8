/*
 * Maps one parsed streamed JSON payload from each provider's shape to a StreamPiece: answer text
 * (possibly empty), or an error that ends the run. Lookups go through helpers that return
 * optionals, so a missing key, a wrong type or an index out of range reads as absent instead of
 * failing. Finish reasons that stop an answer early are appended to the caller's warning list
 * rather than ending the run.
 */
#include "providers/stream_events.h"

#include <optional>
#include <string_view>

namespace vellora {
namespace {

using simdjson::dom::element;

// Follows a JSON Pointer such as "/delta/text"; a failure anywhere along the path yields nothing.
std::optional<element> pointer(element value, std::string_view path) {
  element found;
  if (value.at_pointer(path).get(found) != simdjson::SUCCESS) return std::nullopt;
  return found;
}

// A value that is not an object also yields nothing.
std::optional<element> member(element value, std::string_view key) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  element found;
  if (object.at_key(key).get(found) != simdjson::SUCCESS) return std::nullopt;
  return found;
}

// Takes an absent value, so lookups chain; a present value that is not a string also yields
// nothing.
std::optional<std::string_view> as_string(std::optional<element> value) {
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

StreamPiece piece(std::string_view text = {}) {
  return {false, std::string(text)};
}
StreamPiece stream_error(std::string_view text) {
  return {true, std::string(text)};
}

}  // namespace

StreamPiece parse_anthropic_event(element event, std::vector<std::string>& warnings) {
  const auto type = as_string(member(event, "type"));
  // Events without a string "type", and types not handled below, give an empty piece, so the run
  // goes on.
  if (!type) return piece();
  if (*type == "content_block_delta") {
    // Only text deltas carry answer text. A missing delta type compares unequal and also gives an
    // empty piece.
    if (as_string(pointer(event, "/delta/type")) != "text_delta") return piece();
    return piece(as_string(pointer(event, "/delta/text")).value_or(""));
  }
  if (*type == "message_delta") {
    const auto reason = as_string(pointer(event, "/delta/stop_reason"));
    // A max_tokens stop only adds a warning and the run goes on; a refusal ends the run with an
    // error.
    if (reason == "max_tokens") {
      warnings.emplace_back(kTruncatedWarning);
    } else if (reason == "refusal") {
      return stream_error(
          "Claude ha rifiutato di elaborare questa richiesta (filtro di sicurezza). Prova a "
          "riformulare il testo o usa un altro modello.");
    }
    return piece();
  }
  if (*type == "error") {
    return stream_error(as_string(pointer(event, "/error/message")).value_or("errore sconosciuto"));
  }
  return piece();
}

StreamPiece parse_gemini_chunk(element chunk, std::vector<std::string>& warnings) {
  // An error object wins over everything else in the chunk, and a blocked prompt is reported
  // before any candidate text.
  if (const auto message = as_string(pointer(chunk, "/error/message")))
    return stream_error(*message);
  if (const auto reason = as_string(pointer(chunk, "/promptFeedback/blockReason"))) {
    return stream_error("Gemini ha bloccato la richiesta (motivo: " + std::string(*reason) + ").");
  }
  std::string text;
  simdjson::dom::array parts;
  if (auto found = pointer(chunk, "/candidates/0/content/parts");
      found && found->get_array().get(parts) == simdjson::SUCCESS) {
    for (element part : parts) {
      // Parts flagged as thought are skipped, so only answer parts are joined, in order. A thought
      // flag that is not a boolean counts as unset.
      bool thought = false;
      if (auto t = member(part, "thought");
          t && t->get_bool().get(thought) == simdjson::SUCCESS && thought) {
        continue;
      }
      if (const auto piece_text = as_string(member(part, "text"))) text.append(*piece_text);
    }
  }
  // Only the first candidate's finish reason is read. Safety stops add a warning but keep the text
  // already gathered from this chunk.
  if (const auto reason = as_string(pointer(chunk, "/candidates/0/finishReason"))) {
    if (*reason == "MAX_TOKENS") {
      warnings.emplace_back(kTruncatedWarning);
    } else if (*reason == "SAFETY" || *reason == "PROHIBITED_CONTENT") {
      warnings.emplace_back(kGeminiSafetyWarning);
    }
  }
  return piece(text);
}

StreamPiece parse_openai_chunk(element chunk, std::vector<std::string>& warnings) {
  if (const auto message = as_string(pointer(chunk, "/error/message")))
    return stream_error(*message);
  std::string text;
  simdjson::dom::array choices;
  if (auto found = member(chunk, "choices");
      found && found->get_array().get(choices) == simdjson::SUCCESS) {
    // Text from every choice is joined, and each choice's finish reason may add its own warning:
    // two choices stopping at "length" add two warnings.
    for (element choice : choices) {
      if (const auto content = as_string(pointer(choice, "/delta/content"))) text.append(*content);
      const auto finish = as_string(member(choice, "finish_reason"));
      if (finish == "length") {
        warnings.emplace_back(kTruncatedModelWarning);
      } else if (finish == "content_filter") {
        warnings.emplace_back(kContentFilterWarning);
      }
    }
  }
  return piece(text);
}

}  // namespace vellora
