// Where the key goes when a provider's endpoint answers with a redirect: a
// run of each dialect and the model listing of each that has one, against
// loopback servers that stand for the configured origin, another host
// (127.0.0.2, or "localhost" for 127.0.0.1) and the same host over https.
// A hop to another origin, or to plain http after https, carries no key
// header; a hop within the configured origin carries it as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/fake_http_server.h"
#include "providers/http_client.h"
#include "providers/model_listing.h"
#include "providers/provider_request.h"
#include "test_support.h"

namespace vellora {
namespace {

using namespace testing_support;
using fakes::RecordedRequest;

constexpr const char* kKey = "sk-segreta-7f3a";

struct Seen {
  std::string server;  // "A" (http 127.0.0.1), "B" (http 127.0.0.2), "S" (https 127.0.0.1)
  RecordedRequest request;
};

// The headers the four dialects put the key in.
bool has_key_header(const RecordedRequest& r) {
  for (const char* name : {"Authorization", "x-api-key", "x-goog-api-key", "api-key"}) {
    if (r.header(name)) return true;
  }
  return false;
}

bool carries_a_key(const RecordedRequest& r) {
  if (has_key_header(r)) return true;
  for (const auto& [name, value] : r.headers) {
    if (value.find(kKey) != std::string::npos) return true;
  }
  return r.target.find(kKey) != std::string::npos;
}

// Three servers that share one log. A target "/r/<code>/<where>/<rest>"
// answers <code> with a Location to "/final/<rest>" at <where>; "/final/..."
// answers as a provider does: without a key header 401, with one the answer.
class RedirectWorld {
 public:
  RedirectWorld()
      : ca_(fakes::make_test_ca()),
        a_([this](FakeConnection& c) { serve("A", c); }),
        b_([this](FakeConnection& c) { serve("B", c); }, std::nullopt, "127.0.0.2"),
        s_([this](FakeConnection& c) { serve("S", c); }, ca_.server) {
    char tmpl[] = "/tmp/vellora-redirect-XXXXXX";
    dir_ = mkdtemp(tmpl);
    bundle_ = (dir_ / "ca.pem").string();
    std::ofstream(bundle_) << ca_.ca_pem;
  }
  ~RedirectWorld() { std::filesystem::remove_all(dir_); }

  std::string a() const { return a_.base_url(); }
  std::string s() const { return s_.base_url(); }
  EnvLookup env() const {
    return [bundle = bundle_](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "SSL_CERT_FILE") return bundle;
      return std::nullopt;
    };
  }
  std::vector<Seen> take_log() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(log_, {});
  }

 private:
  std::string place(std::string_view where) const {
    if (where == "host") return b_.base_url();
    if (where == "localhost") return "http://localhost:" + std::to_string(a_.port());
    if (where == "http") return a_.base_url();
    return "";  // "same": a relative Location
  }

  void serve(const char* server, FakeConnection& c) {
    const RecordedRequest& r = c.request();
    {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back({server, r});
    }
    if (r.target.rfind("/r/", 0) == 0) {
      const auto code_end = r.target.find('/', 3);
      const auto where_end = r.target.find('/', code_end + 1);
      const int code = std::stoi(r.target.substr(3, code_end - 3));
      const std::string where = r.target.substr(code_end + 1, where_end - code_end - 1);
      const std::string rest = r.target.substr(where_end);
      // "viahttps": first to the https server, which sends the request back
      // to the configured origin over plain http.
      const std::string location =
          where == "viahttps" ? s_.base_url() + "/r/" + std::to_string(code) + "/http" + rest
                              : place(where) + "/final" + rest;
      c.send_head(code, {{"Location", location}, {"Content-Length", "0"}}, false);
      return;
    }
    if (!has_key_header(r)) {
      c.send_response(401, R"({"error":{"message":"chiave assente"}})");
    } else if (r.target.find("models") != std::string::npos && r.method == "GET" &&
               r.target.find("streamGenerateContent") == std::string::npos) {
      c.send_response(200, R"({"data":[{"id":"gpt-5"}],"models":[{"name":"models/gpt-5"}]})");
    } else {
      c.send_head(200, kSse);
      if (r.target.find("/v1/messages") != std::string::npos) {
        c.send_chunk(
            R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"ok"}})"
            "\n");
      } else if (r.target.find("streamGenerateContent") != std::string::npos) {
        c.send_chunk(R"(data: {"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"
                     "\n");
      } else {
        c.send_chunk(openai_line("ok"));
      }
      c.end_chunks();
    }
  }

  fakes::TestCa ca_;
  std::filesystem::path dir_;
  std::string bundle_;
  std::mutex mu_;
  std::vector<Seen> log_;
  FakeHttpServer a_, b_, s_;
};

TEST(Redirect, TheKeyStaysWithTheConfiguredOrigin) {
  RedirectWorld world;
  struct Call {
    const char* name;
    std::string_view id;
    bool listing;
    std::string key_header, key_value;
  };
  const Call calls[] = {
      {"openai run", "openai", false, "Authorization", std::string("Bearer ") + kKey},
      {"anthropic run", "anthropic", false, "x-api-key", kKey},
      {"gemini run", "gemini", false, "x-goog-api-key", kKey},
      {"azure run", "azure", false, "api-key", kKey},
      {"openai listing", "openai", true, "Authorization", std::string("Bearer ") + kKey},
      {"anthropic listing", "anthropic", true, "x-api-key", kKey},
      {"gemini listing", "gemini", true, "x-goog-api-key", kKey},
  };
  struct Target {
    const char* name;
    std::string origin;
    const char* where;
    bool keeps_key;
  };
  const Target targets[] = {
      {"to another host", world.a(), "host", false},
      {"to localhost from 127.0.0.1", world.a(), "localhost", false},
      {"from https to http", world.s(), "http", false},
      {"back to the configured origin after https", world.a(), "viahttps", false},
      {"within the origin", world.a(), "same", true},
      {"within the origin over https", world.s(), "same", true},
  };
  for (const Call& call : calls) {
    for (const Target& target : targets) {
      for (const int code : {301, 302, 307, 308}) {
        SCOPED_TRACE(std::string(call.name) + ", " + target.name + ", " + std::to_string(code));
        ProviderConfig config = config_for(
            target.origin + "/r/" + std::to_string(code) + "/" + target.where, kKey, "modello");
        std::string outcome;
        if (call.listing) {
          ListLimits limits;
          limits.env = world.env();
          const auto ids = list_models(call.id, config, limits);
          outcome = ids ? model_list_json(*ids) : ids.error();
        } else {
          RunLimits limits = test_limits();
          limits.env = world.env();
          EventLog log;
          CancelHandle cancel;
          const auto answer =
              stream_answer(FormatRequest{"r", std::string(call.id), "Sistema", "Testo"},
                            provider(call.id), config, cancel, log.channel(), limits);
          outcome = answer ? *answer : answer.error();
        }
        const std::vector<Seen> seen = world.take_log();
        ASSERT_GE(seen.size(), 2u);
        const RecordedRequest& first = seen.front().request;
        EXPECT_EQ(first.header(call.key_header), call.key_value);
        for (std::size_t i = 1; i < seen.size(); ++i) {
          SCOPED_TRACE("hop " + std::to_string(i) + " at " + seen[i].server + " " +
                       seen[i].request.request_line);
          const RecordedRequest& hop = seen[i].request;
          if (target.keeps_key) {
            EXPECT_EQ(hop.header(call.key_header), call.key_value);
          } else {
            EXPECT_FALSE(carries_a_key(hop));
          }
          // The method and body go on as every HTTP client sends them.
          const bool repeated = !call.listing && (code == 307 || code == 308);
          EXPECT_EQ(hop.method, repeated ? "POST" : "GET");
          EXPECT_EQ(hop.body, repeated ? first.body : "");
        }
        EXPECT_EQ(seen.back().request.target.rfind("/final/", 0), 0u);
        const std::string name(provider(call.id).name);
        if (target.keeps_key) {
          EXPECT_EQ(outcome, call.listing ? R"(["gpt-5"])" : "ok");
        } else {
          EXPECT_EQ(outcome, name +
                                 " ha risposto con errore 401: chiave assente — controlla che la "
                                 "chiave API sia corretta e attiva.");
        }
      }
    }
  }
}

// The bound on the response head covers the whole chain of redirects, not
// each hop on its own.
TEST(Redirect, TheHeadsBoundCoversEveryHop) {
  FakeHttpServer server([](FakeConnection& c) {
    std::this_thread::sleep_for(60ms);
    c.send_head(307, {{"Location", c.request().target + "x"}, {"Content-Length", "0"}}, false);
  });
  EventLog log;
  CancelHandle cancel;
  const auto answer = stream_answer(FormatRequest{"r", "custom", "Sistema", "Testo"},
                                    provider("custom"), config_for(server.base_url(), "", "m"),
                                    cancel, log.channel(), test_limits(200ms));
  EXPECT_EQ(answer ? *answer : answer.error(),
            "Personalizzato (OpenAI-compatibile) non ha risposto entro 120 secondi. Aumenta il "
            "timeout nelle Impostazioni o controlla la connessione.");
  EXPECT_LT(server.request_count(), 10u);
}

// Every header a dialect puts the key in is one the transport keeps from
// other origins.
TEST(Redirect, EveryDialectsKeyHeaderIsACredential) {
  for (std::string_view id : {"openai", "anthropic", "gemini", "azure", "ollama", "custom"}) {
    SCOPED_TRACE(id);
    const ProviderInfo p = provider(id);
    auto built = build_provider_request(
        RequestContext{"s", "u", p, config_for("http://127.0.0.1:9", kKey, "m")});
    ASSERT_TRUE(built);
    std::size_t credentials = 0;
    for (const auto& [name, value] : built->request.headers) {
      if (value.find(kKey) != std::string::npos) {
        EXPECT_TRUE(is_credential_header(name)) << name;
        ++credentials;
      }
    }
    EXPECT_EQ(credentials, 1u);
  }
}

}  // namespace
}  // namespace vellora
