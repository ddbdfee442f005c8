/*
 * Runs the gateway commands format_text, cancel_request and list_models end to end against a local
 * fake HTTP server. The fixture gives each test its own temporary directory, an AppShared over it
 * registered in ManagedState, and a ThreadTaskRunner, so these commands answer from worker
 * threads. call() dispatches a call, waits for the runner to go idle and returns the captured
 * answer. Channel events posted during a call are gathered as "<id> <json>" strings in events_.
 * Settings are written straight into settings.json before a call, and the commands read them from
 * there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "commands/commands.h"
#include "commands/dispatcher.h"
#include "fakes/fake_http_server.h"
#include "lib/app_shared.h"

namespace vellora {
namespace {

using fakes::FakeConnection;
using fakes::FakeHttpServer;

// Holds a captured reply. It stays not-ok with an empty payload when no sink answered.
struct Answer {
  bool ok = false;
  std::string payload;
};

class GatewayCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins gtest's random seed and the test name, so separate tests and
    // repeated runs do not share settings files.
    dir_ = std::filesystem::temp_directory_path() /
           ("vellora-gw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    shared_ = std::make_shared<AppShared>(dir_);
    // The commands reach AppShared only through state_, so it must be managed before any dispatch.
    state_.manage(shared_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write_settings(const std::string& json) { std::ofstream(dir_ / "settings.json") << json; }

  // Dispatches one call and waits for its task to answer.
  Answer call(const std::string& name, const std::string& args) {
    // mu guards answer, because the sink runs on a task thread while this thread reads the answer
    // afterwards.
    std::mutex mu;
    Answer answer;
    CommandCall c{name, args, ReplySink([&](bool ok, std::string p) {
                    std::lock_guard<std::mutex> lock(mu);
                    answer = {ok, std::move(p)};
                  }),
                  [this](std::uint64_t id, std::string json) {
                    std::lock_guard<std::mutex> lock(events_mu_);
                    events_.push_back(std::to_string(id) + " " + json);
                  }};
    CommandEnv env{state_, tasks_};
    // Every gateway command is handled here, so false would mean the name left the table.
    EXPECT_TRUE(dispatch_command(c, env));
    // wait_idle returns once the queued tasks have finished, so a reply made by the task is in
    // place before answer is read.
    tasks_.wait_idle();
    std::lock_guard<std::mutex> lock(mu);
    return answer;
  }

  std::filesystem::path dir_;
  std::shared_ptr<AppShared> shared_;
  ManagedState state_;
  ThreadTaskRunner tasks_;
  // events_mu_ guards events_, which the poster lambda fills from task threads.
  std::mutex events_mu_;
  std::vector<std::string> events_;
};

// The fake server streams two chunks. The reply is their joined text as one JSON string, with the
// quotes escaped. Channel 7 gets a start event naming the model, then one delta per chunk.
TEST_F(GatewayCommands, FormatTextStreamsThroughTheChannelAndRepliesTheWholeText) {
  FakeHttpServer server([](FakeConnection& c) {
    c.send_head(200, {{"Content-Type", "text/event-stream"}});
    c.send_chunk(fakes::openai_sse({"Ciao", " \"mondo\""}));
    c.end_chunks();
  });
  write_settings(R"({"providers":{"custom":{"base_url":")" + server.base_url() +
                 R"(","model":"m"}},"timeout_secs":5})");
  const Answer a =
      call("format_text", R"({"requestId":"r1","providerId":"custom","systemPrompt":"S",)"
                          R"("userText":"U","onEvent":"__CHANNEL__:7"})");
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, R"("Ciao \"mondo\"")");
  EXPECT_EQ(events_, (std::vector<std::string>{R"(7 {"type":"start","model":"m"})",
                                               R"(7 {"type":"delta","text":"Ciao"})",
                                               R"(7 {"type":"delta","text":" \"mondo\""})"}));
  // A finished run leaves no entry behind in running_requests.
  EXPECT_EQ(shared_->running_requests.size(), 0u);
  ASSERT_EQ(server.request_count(), 1u);
  // The custom provider was configured without a key, so the request carries no Authorization
  // header.
  EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt);
}

// The page takes the run's model from the first event, so it must be the one
// the request carries, read from the same settings.
TEST_F(GatewayCommands, TheFirstEventNamesTheModelTheRequestCarries) {
  FakeHttpServer server([](FakeConnection& c) {
    c.send_head(200, {{"Content-Type", "text/event-stream"}});
    c.send_chunk(fakes::openai_sse({"ok"}));
    c.end_chunks();
  });
  struct Row {
    const char* name;
    std::string provider;
    std::string config;
    std::string model;
  };
  // In the first row, whitespace around the configured model is trimmed. In the second, a model of
  // only blanks counts as none, so the provider's default is used.
  const Row rows[] = {
      {"configured, trimmed", "custom", R"("model":"  nuovo-modello\t")", "nuovo-modello"},
      {"none configured: the catalogue's default", "openai", R"("api_key":"k","model":" ")",
       "gpt-5-mini"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // events_ lives for the whole test, so it is cleared for each row before the front event is
    // checked.
    events_.clear();
    write_settings(R"({"providers":{")" + row.provider + R"(":{"base_url":")" + server.base_url() +
                   R"(",)" + row.config + R"(}},"timeout_secs":5})");
    const Answer a = call("format_text", R"({"requestId":"r","providerId":")" + row.provider +
                                             R"(","systemPrompt":"S","userText":"U",)"
                                             R"("onEvent":"__CHANNEL__:3"})");
    EXPECT_TRUE(a.ok) << a.payload;
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front(), R"(3 {"type":"start","model":")" + row.model + R"("})");
    // The model the start event named must also appear in the body actually sent to the server.
    const std::string body = server.requests().back().body;
    EXPECT_NE(body.find(R"("model":")" + row.model + R"(")"), std::string::npos) << body;
  }
}

// Each failure answers not-ok and leaves no entry in running_requests. Comparing rfind(prefix, 0)
// with 0 accepts any detail after the expected text.
TEST_F(GatewayCommands, FormatTextFailures) {
  struct Row {
    const char* name;
    std::string args;
    std::string error_prefix;
  };
  // In the last row, systemPrompt is reported although userText and onEvent are missing too, so it
  // is the first of these arguments to be read.
  const Row rows[] = {
      {"unknown provider",
       R"({"requestId":"r","providerId":"nope","systemPrompt":"","userText":"","onEvent":"__CHANNEL__:1"})",
       "Provider sconosciuto: nope"},
      {"no settings for a provider that needs a key",
       R"({"requestId":"r","providerId":"openai","systemPrompt":"","userText":"","onEvent":"__CHANNEL__:1"})",
       "Manca la chiave API per OpenAI (ChatGPT)."},
      {"missing argument", R"({"requestId":"r","providerId":"openai"})",
       "invalid args `systemPrompt` for command `format_text`: missing field `systemPrompt`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer a = call("format_text", row.args);
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.payload.empty());
    EXPECT_EQ(a.payload.rfind(row.error_prefix, 0), 0u) << a.payload;
    EXPECT_EQ(shared_->running_requests.size(), 0u);
  }
}

// This thread holds store_lock while format_text is queued, and cancel_request arrives afterwards.
// The run must then end with "__cancelled__", send no channel events and deregister itself.
TEST_F(GatewayCommands, ACancelSentAfterTheCallStopsTheRunWhileASaveHoldsTheStore) {
  FakeHttpServer server([](FakeConnection& c) {
    c.send_head(200, {{"Content-Type", "text/event-stream"}});
    c.send_chunk(fakes::openai_sse({"troppo tardi"}));
    c.end_chunks();
  });
  write_settings(R"({"providers":{"custom":{"base_url":")" + server.base_url() +
                 R"(","model":"m"}},"timeout_secs":5})");
  CommandEnv env{state_, tasks_};
  std::mutex mu;
  std::optional<Answer> run;
  // Constructing the unique_lock takes store_lock now. It is released below only after the cancel
  // has been answered.
  std::unique_lock<StoreLock> saving(shared_->store_lock);
  CommandCall format{"format_text",
                     R"({"requestId":"r1","providerId":"custom","systemPrompt":"S",)"
                     R"("userText":"U","onEvent":"__CHANNEL__:7"})",
                     ReplySink([&](bool ok, std::string p) {
                       std::lock_guard<std::mutex> lock(mu);
                       run = Answer{ok, std::move(p)};
                     }),
                     [](std::uint64_t, std::string) {}};
  ASSERT_TRUE(dispatch_command(format, env));
  std::optional<Answer> cancel;
  CommandCall cancel_call{"cancel_request",
                          R"({"requestId":"r1"})",
                          ReplySink([&](bool ok, std::string p) {
                            // No mutex is needed: this sink is answered before dispatch_command
                            // returns, as the assertions right after show.
                            cancel = Answer{ok, p};
                          }),
                          {}};
  ASSERT_TRUE(dispatch_command(cancel_call, env));
  ASSERT_TRUE(cancel.has_value());
  // Cancelling answers JSON null at once, even while the store lock is held.
  EXPECT_EQ(cancel->payload, "null");
  // Releasing the lock lets the queued run proceed; it must then find itself cancelled.
  saving.unlock();
  tasks_.wait_idle();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->ok);
  EXPECT_EQ(run->payload, "__cancelled__");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(shared_->running_requests.size(), 0u);
}

// list_models takes the provider configuration from its arguments, and no settings file is written
// here. The server lists b before a, yet the reply comes back ["a","b"], so the ids are sorted.
TEST_F(GatewayCommands, ListModelsUsesTheGivenConfiguration) {
  FakeHttpServer server(
      [](FakeConnection& c) { c.send_response(200, R"({"data":[{"id":"b"},{"id":"a"}]})"); });
  const Answer a = call("list_models", R"({"providerId":"custom","config":{"base_url":")" +
                                           server.base_url() + R"("}})");
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, R"(["a","b"])");
  // An unknown provider id fails with the same text that format_text gives for one.
  const Answer unknown = call("list_models", R"({"providerId":"x","config":{}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.payload, "Provider sconosciuto: x");
}

}  // namespace
}  // namespace vellora
