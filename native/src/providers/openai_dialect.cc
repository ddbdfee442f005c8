// OpenAI-compatible chat completions, spoken by nine catalogue entries.
#include "lib/json_writer.h"
#include "providers/provider_request.h"

namespace vellora {

// Members in ascending key order at every level: messages, model, stream.
std::string chat_completions_body(const ResolvedRequest& r) {
  JsonWriter w;
  w.begin_object();
  w.key("messages").begin_array();
  w.begin_object().key("content").string(r.system_prompt).key("role").string("system").end_object();
  w.begin_object().key("content").string(r.user_text).key("role").string("user").end_object();
  w.end_array();
  w.key("model").string(r.model);
  w.key("stream").boolean(true);
  w.end_object();
  return w.take();
}

HttpRequest openai_request(const ResolvedRequest& r) {
  HttpRequest request;
  request.url = r.endpoint + "/chat/completions";
  if (!r.key.empty()) request.headers.emplace_back("Authorization", "Bearer " + r.key);
  if (r.provider.id == "openrouter") request.headers.emplace_back("X-Title", "Vellora");
  request.body = chat_completions_body(r);
  return request;
}

}  // namespace vellora
