// OpenAI-compatible chat completions, spoken by nine catalogue entries.
#include "lib/json_writer.h"
#include "providers/dialect.h"
#include "providers/json_access.h"

namespace vellora {

using json_access::as_string;
using json_access::member;
using json_access::pointer;

// Members in ascending key order at every level: messages, model, stream.
std::string chat_completions_body(const ResolvedRequest& r) {
  JsonWriter w;
  w.begin_object();
  w.key("messages").begin_array();
  // The messages array always holds exactly two entries, system then user, even when a prompt is
  // empty.
  w.begin_object().key("content").string(r.system_prompt).key("role").string("system").end_object();
  w.begin_object().key("content").string(r.user_text).key("role").string("user").end_object();
  w.end_array();
  w.key("model").string(r.model);
  // Streaming is always requested, so the reply arrives as chunks that parse_openai_chunk reads.
  w.key("stream").boolean(true);
  w.end_object();
  return w.take();
}

StreamPiece parse_openai_chunk(simdjson::dom::element chunk, std::vector<std::string>& warnings) {
  // An error object with a string message takes precedence over any choices in the same chunk. A
  // message of another type is ignored, and the chunk is parsed normally.
  if (const auto message = as_string(pointer(chunk, "/error/message")))
    return StreamPiece::error(*message);
  std::string text;
  simdjson::dom::array choices;
  // A chunk without choices, or whose choices is not an array, yields empty text.
  if (auto found = member(chunk, "choices");
      found && found->get_array().get(choices) == simdjson::SUCCESS) {
    for (simdjson::dom::element choice : choices) {
      // Content from every choice is appended in array order.
      if (const auto content = as_string(pointer(choice, "/delta/content"))) text.append(*content);
      const auto finish = as_string(member(choice, "finish_reason"));
      // A null or absent finish_reason gives nullopt, which equals neither string. Each choice
      // that ends with "length" or "content_filter" adds its own warning, so one chunk can add the
      // same warning twice.
      if (finish == "length") {
        warnings.emplace_back(kTruncatedModelWarning);
      } else if (finish == "content_filter") {
        warnings.emplace_back(kContentFilterWarning);
      }
    }
  }
  return StreamPiece::of(text);
}

namespace {

class OpenAiDialect final : public Dialect {
 public:
  Headers auth_headers(const std::string& key) const override {
    // A local service needs no key: then no header at all.
    if (key.empty()) return {};
    return {{"Authorization", "Bearer " + key}};
  }

  HttpRequest stream_request(const ResolvedRequest& r) const override {
    HttpRequest request;
    request.url = r.endpoint + "/chat/completions";
    request.headers = auth_headers(r.key);
    request.body = chat_completions_body(r);
    return request;
  }

  // This dialect's listing path never fails.
  Result<std::string> listing_path() const override { return std::string("/models"); }

  StreamPiece parse_event(simdjson::dom::element payload,
                          std::vector<std::string>& warnings) const override {
    return parse_openai_chunk(payload, warnings);
  }
};

}  // namespace

const Dialect& openai_dialect() {
  // A function-local static: one shared instance, built on the first call, with initialization
  // that C++11 makes thread-safe.
  static const OpenAiDialect dialect;
  return dialect;
}

}  // namespace vellora
