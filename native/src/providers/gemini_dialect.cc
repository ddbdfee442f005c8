// Gemini content generation; "alt=sse" asks for the event stream.
#include "lib/json_writer.h"
#include "providers/provider_request.h"

namespace vellora {

HttpRequest gemini_request(const ResolvedRequest& r) {
  HttpRequest request;
  request.url = r.endpoint + "/v1beta/models/" + r.model + ":streamGenerateContent?alt=sse";
  request.headers.emplace_back("x-goog-api-key", r.key);

  JsonWriter w;  // members in ascending key order
  w.begin_object();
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

}  // namespace vellora
