// Gemini content generation; "alt=sse" asks for the event stream.
#include <algorithm>

#include "lib/json_writer.h"
#include "providers/dialect.h"
#include "providers/json_access.h"

namespace vellora {

using json_access::as_string;
using json_access::member;
using json_access::pointer;

namespace {

// A model's name without the "models/" the service puts before it (the
// listing names "models/gemini-…"), however often it repeats.
std::string_view bare_model_name(std::string_view name) {
  // Strips repeated prefixes, so "models/models/gemini-x" becomes "gemini-x". A name without the
  // prefix is returned unchanged.
  while (name.substr(0, 7) == "models/")
    name.remove_prefix(7);
  return name;
}

// A listed model that states its methods must offer generateContent; its
// "models/" prefixes are dropped.
std::optional<std::string> pick_gemini_model(simdjson::dom::element item) {
  simdjson::dom::array methods;
  // A model with no supportedGenerationMethods, or a non-array one, is kept; only a stated list
  // lacking generateContent excludes it.
  if (auto found = member(item, "supportedGenerationMethods");
      found && found->get_array().get(methods) == simdjson::SUCCESS) {
    const bool generates =
        std::any_of(methods.begin(), methods.end(), [](simdjson::dom::element m) {
          std::string_view text;
          return m.get_string().get(text) == simdjson::SUCCESS && text == "generateContent";
        });
    if (!generates) return std::nullopt;
  }
  // A missing or non-string name skips the model.
  auto name = as_string(member(item, "name"));
  if (!name) return std::nullopt;
  return std::string(bare_model_name(*name));
}

class GeminiDialect final : public Dialect {
 public:
  Headers auth_headers(const std::string& key) const override { return {{"x-goog-api-key", key}}; }

  HttpRequest stream_request(const ResolvedRequest& r) const override {
    HttpRequest request;
    // A model typed as the listing's "models/gemini-…" must not become
    // ".../models/models/gemini-…", which the service does not know.
    request.url = r.endpoint + "/v1beta/models/" + std::string(bare_model_name(r.model)) +
                  ":streamGenerateContent?alt=sse";
    request.headers = auth_headers(r.key);

    JsonWriter w;  // members in ascending key order
    w.begin_object();
    // The result is
    // {"contents":[{"parts":[{"text":user}],"role":"user"}],"system_instruction":{"parts":[{"text":system}]}}.
    w.key("contents").begin_array().begin_object();
    w.key("parts")
        .begin_array()
        .begin_object()
        .key("text")
        .string(r.user_text)
        .end_object()
        .end_array();
    w.key("role").string("user");
    w.end_object().end_array();
    w.key("system_instruction").begin_object();
    w.key("parts")
        .begin_array()
        .begin_object()
        .key("text")
        .string(r.system_prompt)
        .end_object()
        .end_array();
    w.end_object();
    w.end_object();
    request.body = w.take();
    return request;
  }

  Result<std::string> listing_path() const override {
    // One large page; any further pages are not requested.
    return std::string("/v1beta/models?pageSize=1000");
  }

  StreamPiece parse_event(simdjson::dom::element chunk,
                          std::vector<std::string>& warnings) const override {
    // An error object ends the run with its message, and a block reason ends it with its own text.
    // Both are checked before any candidate text is read.
    if (const auto message = as_string(pointer(chunk, "/error/message")))
      return StreamPiece::error(*message);
    if (const auto reason = as_string(pointer(chunk, "/promptFeedback/blockReason"))) {
      return StreamPiece::error("Gemini ha bloccato la richiesta (motivo: " + std::string(*reason) +
                                ").");
    }
    std::string text;
    simdjson::dom::array parts;
    if (auto found = pointer(chunk, "/candidates/0/content/parts");
        found && found->get_array().get(parts) == simdjson::SUCCESS) {
      for (simdjson::dom::element part : parts) {
        // Parts with "thought" true are skipped, so reasoning never reaches the answer. A false or
        // non-boolean "thought" keeps the part.
        bool thought = false;
        if (auto t = member(part, "thought");
            t && t->get_bool().get(thought) == simdjson::SUCCESS && thought) {
          continue;
        }
        // Text from every part of the first candidate is joined; non-string texts and other
        // candidates are ignored.
        if (const auto piece_text = as_string(member(part, "text"))) text.append(*piece_text);
      }
    }
    // A finish reason only adds a warning, and this chunk's text is still returned. Other reasons,
    // such as STOP, add nothing.
    if (const auto reason = as_string(pointer(chunk, "/candidates/0/finishReason"))) {
      if (*reason == "MAX_TOKENS") {
        warnings.emplace_back(kTruncatedWarning);
      } else if (*reason == "SAFETY" || *reason == "PROHIBITED_CONTENT") {
        warnings.emplace_back(kGeminiSafetyWarning);
      }
    }
    return StreamPiece::of(text);
  }

  std::vector<std::string> listed_models(simdjson::dom::element root) const override {
    std::vector<std::string> ids;
    simdjson::dom::array items;
    auto list = member(root, "models");
    // A missing or non-array "models" gives an empty list.
    if (!list || list->get_array().get(items) != simdjson::SUCCESS) return ids;
    for (simdjson::dom::element item : items) {
      if (auto id = pick_gemini_model(item)) ids.push_back(std::move(*id));
    }
    return ids;
  }
};

}  // namespace

const Dialect& gemini_dialect() {
  // A function-local static, built once, even with concurrent first calls.
  static const GeminiDialect dialect;
  return dialect;
}

}  // namespace vellora
