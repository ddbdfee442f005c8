// Helpers shared by the gateway tests: a run against a loopback server with
// bounds in milliseconds, and the events it sent.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_http_server.h"
#include "lib/channel.h"
#include "lib/json_writer.h"
#include "providers/catalog.h"
#include "providers/format_run.h"

namespace vellora::testing_support {

using namespace std::chrono_literals;
using fakes::FakeConnection;
using fakes::FakeHttpServer;

// Collects the events of one run's channel.
class EventLog {
 public:
  Channel channel() {
    return Channel(1, [this](std::uint64_t, std::string json) {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(json));
    });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

inline const fakes::Headers kSse = {{"Content-Type", "text/event-stream"}};

// One OpenAI-dialect "data:" line carrying `content` as its delta.
inline std::string openai_line(std::string_view content) {
  std::string out = R"(data: {"choices":[{"delta":{"content":)";
  append_json_string(out, content);
  return out + "}}]}\n";
}

inline ProviderInfo provider(std::string_view id) {
  return *find_provider(id);
}

// No proxy from the machine's environment, and bounds fit for tests.
inline RunLimits test_limits(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  RunLimits limits;
  limits.timeout = timeout;
  limits.timeout_secs = 120;
  limits.env = [](const char*) { return std::optional<std::string>(); };
  return limits;
}

inline ProviderConfig config_for(const std::string& base_url, std::string key = "sk-test",
                                 std::string model = "") {
  ProviderConfig c;
  c.api_key = std::move(key);
  c.base_url = base_url;
  c.model = std::move(model);
  return c;
}

}  // namespace vellora::testing_support
