// Many streamed runs at once: fifty concurrent format_text runs against a
// loopback provider, a third of them cancelled at random moments, a few
// whose connection dies in the middle of the stream and a few refused with an
// HTTP error. Every run must end with its reply or its exact error text,
// after all its events in order; the table of running requests must be empty
// at the end, and repeated rounds must not make the process grow.
#include <gtest/gtest.h>
#include <malloc.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command_client.h"
#include "commands/dispatcher.h"
#include "sse_server.h"

namespace vellora::stress {
namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 50;
constexpr int kCancelled = kRuns / 3;
constexpr int kDying = 6;
constexpr int kRefused = 3;
constexpr int kChunks = 30;
constexpr int kChunkDelayMs = 8;
constexpr int kDieAfter = 10;
constexpr int kRounds = 8;
constexpr int kSettlingRounds = 4;
const char* const kProviderName = "Personalizzato (OpenAI-compatibile)";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false;  // sanitizers keep freed memory and shadow by design
#else
constexpr bool kMeasureMemory = true;
#endif

enum class Fate { kFinish, kCancel, kDie, kRefuse };

struct RunRecord {
  std::string request_id;
  std::uint64_t channel = 0;
  Fate fate = Fate::kFinish;
  std::string expected;             // the whole answer the server would send
  std::string before_death;         // what it sends before it drops the connection
  std::vector<std::string> events;  // as posted, in order
  bool event_after_reply = false;
  std::optional<Reply> reply;
};

// Resident memory once the allocator has handed its free pages back, so what
// is counted is what the process still holds.
std::size_t resident_bytes() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return pages_resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::string> json_string(const std::string& json) {
  simdjson::dom::parser parser;
  std::string_view text;
  if (parser.parse(json).get_string().get(text)) return std::nullopt;
  return std::string(text);
}

// The delta texts of a run's events, joined; nullopt when an event is not a delta.
std::optional<std::string> streamed_text(const std::vector<std::string>& events) {
  std::string out;
  simdjson::dom::parser parser;
  for (std::size_t i = 0; i < events.size(); ++i) {
    simdjson::dom::element root;
    std::string_view type, text;
    if (parser.parse(events[i]).get(root) || root["type"].get_string().get(type))
      return std::nullopt;
    if (i == 0 && type == "start") continue;  // a run first names the model it asks for
    if (type != "delta" || root["text"].get_string().get(text)) return std::nullopt;
    out += text;
  }
  return out;
}

class FormatLoadStress : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    std::string pattern = (fs::temp_directory_path() / "vellora-load-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(server_.listening());
    std::ofstream(dir_ / "settings.json")
        << "{\"providers\":{\"custom\":{\"enabled\":true,\"model\":\"stress-model\",\"base_url\":"
           "\"http://127.0.0.1:"
        << server_.port() << "/v1\"}},\"active_provider\":\"custom\",\"timeout_secs\":10}";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // One round of kRuns concurrent runs; checks every run's end.
  void round(CoreUnderTest& core, int number) {
    std::mt19937 random(std::random_device{}());
    std::vector<RunRecord> runs(kRuns);
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    std::map<std::uint64_t, RunRecord*> by_channel;
    for (int i = 0; i < kRuns; ++i) {
      RunRecord& run = runs[i];
      run.fate = i < kCancelled                       ? Fate::kCancel
                 : i < kCancelled + kDying            ? Fate::kDie
                 : i < kCancelled + kDying + kRefused ? Fate::kRefuse
                                                      : Fate::kFinish;
      const std::string tag = "r" + std::to_string(number) + "n" + std::to_string(i);
      run.request_id = "req-" + tag;
      run.channel = static_cast<std::uint64_t>(number) * 1000 + static_cast<std::uint64_t>(i) + 1;
      run.expected = SseServer::expected_text(tag, kChunks);
      run.before_death = SseServer::expected_text(tag, kDieAfter);
    }
    std::shuffle(runs.begin(), runs.end(), random);  // fates interleave in start order
    for (RunRecord& run : runs)
      by_channel[run.channel] = &run;

    EventPoster poster = [&](std::uint64_t channel, std::string event) {
      std::lock_guard<std::mutex> lock(mu);
      RunRecord* run = by_channel.at(channel);
      if (run->reply) run->event_after_reply = true;
      run->events.push_back(std::move(event));
    };
    std::vector<std::thread> cancellers;
    std::uniform_int_distribution<int> cancel_at_ms(0, kChunks * kChunkDelayMs + 40);
    for (RunRecord& run : runs) {
      const std::string tag = run.request_id.substr(4);
      std::string plan = "plan tag=" + tag + " chunks=" + std::to_string(kChunks) +
                         " delay_ms=" + std::to_string(kChunkDelayMs);
      if (run.fate == Fate::kRefuse) plan += " status=429";
      if (run.fate == Fate::kDie)
        plan +=
            " die_after=" + std::to_string(kDieAfter) + " reset=" + std::to_string(run.channel % 2);
      std::string args =
          "{\"requestId\":" + json_quote(run.request_id) +
          ",\"providerId\":\"custom\",\"systemPrompt\":\"Riscrivi in Markdown.\",\"userText\":" +
          json_quote(plan) + ",\"onEvent\":\"__CHANNEL__:" + std::to_string(run.channel) + "\"}";
      RunRecord* target = &run;
      CommandCall call{"format_text", args, ReplySink([&, target](bool ok, std::string payload) {
                         std::lock_guard<std::mutex> lock(mu);
                         target->reply = Reply{ok, std::move(payload)};
                         ++done;
                         cv.notify_all();
                       }),
                       poster};
      CommandEnv env = core.env();
      ASSERT_TRUE(dispatch_command(call, env));
      if (run.fate == Fate::kCancel) {
        int delay = cancel_at_ms(random);
        cancellers.emplace_back([&core, id = run.request_id, delay] {
          // A random moment of the run, not a wait for a condition.
          std::this_thread::sleep_for(std::chrono::milliseconds(delay));
          Reply r = core.call("cancel_request", "{\"requestId\":" + json_quote(id) + "}");
          EXPECT_TRUE(r.ok && r.payload == "null") << r.payload;
        });
      }
    }
    {
      std::unique_lock<std::mutex> lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done == kRuns; }))
          << done << " of " << kRuns << " runs answered";
    }
    for (std::thread& t : cancellers)
      t.join();
    EXPECT_EQ(core.shared()->running_requests.size(), 0u)
        << "runs left in the table after their replies";
    core.tasks().wait_idle();

    int cancelled = 0;
    const std::string died =
        std::string("Errore di rete verso ") + kProviderName + ": error decoding response body";
    for (const RunRecord& run : runs) {
      SCOPED_TRACE(run.request_id);
      std::lock_guard<std::mutex> lock(mu);
      ASSERT_TRUE(run.reply.has_value());
      EXPECT_FALSE(run.event_after_reply) << "an event reached the channel after the reply";
      std::optional<std::string> streamed = streamed_text(run.events);
      ASSERT_TRUE(streamed.has_value()) << "an event that is neither the start nor a delta";
      EXPECT_EQ(run.expected.compare(0, streamed->size(), *streamed), 0)
          << "events out of order: " << *streamed;
      switch (run.fate) {
        case Fate::kFinish:
          ASSERT_TRUE(run.reply->ok) << run.reply->payload;
          EXPECT_EQ(json_string(run.reply->payload), run.expected);
          EXPECT_EQ(*streamed, run.expected);
          break;
        case Fate::kDie:
          EXPECT_FALSE(run.reply->ok);
          EXPECT_EQ(run.reply->payload, died);
          EXPECT_LE(streamed->size(), run.before_death.size());
          break;
        case Fate::kRefuse:
          EXPECT_FALSE(run.reply->ok);
          EXPECT_EQ(run.reply->payload,
                    std::string(kProviderName) +
                        " ha risposto con errore 429: " + run.request_id.substr(4) +
                        " rifiutata — limite di richieste o credito esaurito: riprova più "
                        "tardi o controlla il tuo piano.");
          EXPECT_LE(run.events.size(), 1u);  // at most the start: no text
          EXPECT_EQ(*streamed, "");
          break;
        case Fate::kCancel:
          if (run.reply->ok) {  // the cancel came after the end
            EXPECT_EQ(json_string(run.reply->payload), run.expected);
          } else {
            EXPECT_EQ(run.reply->payload, "__cancelled__");
            ++cancelled;
          }
          break;
      }
    }
    EXPECT_GT(cancelled, kCancelled / 2) << "most cancels should land inside their run";
  }

  SseServer server_;
  fs::path dir_;
};

// Each run reads the settings anew while other commands keep rewriting them
// and the history: every run must still find its provider's endpoint (a torn
// or half-read file would give the defaults, which have none) and nothing may
// deadlock between the store and the table of running requests.
TEST_F(FormatLoadStress, RunsReadWholeSettingsWhileTheStoreIsBusy) {
  CoreUnderTest core(dir_);
  const std::string settings =
      "{\"settings\":{\"providers\":{\"custom\":{\"enabled\":true,\"model\":\"stress-model\","
      "\"base_url\":"
      "\"http://127.0.0.1:" +
      std::to_string(server_.port()) +
      "/v1\"}},\"active_provider\":\"custom\",\"timeout_secs\":10,\"last_category\":";
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      Reply saved =
          core.call("save_settings", settings + json_quote("c" + std::to_string(i)) + "}}");
      ASSERT_TRUE(saved.ok) << saved.payload;
      Reply entry = core.call(
          i % 20 == 19 ? "clear_history" : "save_history_entry",
          i % 20 == 19 ? "{}"
                       : R"({"category":"a","provider":"custom","model":"m","inputText":"x",)"
                         R"("sentText":"x","outputMarkdown":"y","title":"t"})");
      ASSERT_TRUE(entry.ok) << entry.payload;
      ++writes;
    }
  });
  constexpr int kStaggered = 40;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<Reply>> replies(kStaggered);
  int done = 0;
  for (int i = 0; i < kStaggered; ++i) {
    CommandCall call{"format_text",
                     "{\"requestId\":\"busy-" + std::to_string(i) +
                         "\",\"providerId\":\"custom\",\"systemPrompt\":\"\",\"userText\":\"plan "
                         "chunks=5 tag=b" +
                         std::to_string(i) +
                         "\",\"onEvent\":\"__CHANNEL__:" + std::to_string(i + 1) + "\"}",
                     ReplySink([&, i](bool ok, std::string payload) {
                       std::lock_guard<std::mutex> lock(mu);
                       replies[i] = Reply{ok, std::move(payload)};
                       ++done;
                       cv.notify_all();
                     }),
                     [](std::uint64_t, std::string) {}};
    CommandEnv env = core.env();
    ASSERT_TRUE(dispatch_command(call, env));
    // Spread the starts over the writer's work rather than all at once: the
    // next run starts once the writer has gone on, however loaded the machine.
    for (int waited = 0; writes.load() < i / 3 && waited < 2000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == kStaggered; }))
        << done << " of " << kStaggered << " runs answered";
  }
  stop = true;
  writer.join();
  core.tasks().wait_idle();
  EXPECT_GT(writes.load(), 10) << "the store was not busy during the runs";
  for (int i = 0; i < kStaggered; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(replies[i].has_value());
    EXPECT_TRUE(replies[i]->ok) << replies[i]->payload;
    EXPECT_EQ(json_string(replies[i]->payload),
              SseServer::expected_text("b" + std::to_string(i), 5));
  }
}

// Runs that wait on a provider which has fallen silent end at their bound,
// each with its own text, while other runs stream beside them.
TEST_F(FormatLoadStress, SilentProvidersEndAtTheTimeoutUnderLoad) {
  CoreUnderTest core(dir_);
  struct Silent {
    std::string plan, expected;
    std::optional<Reply> reply;
  };
  const std::string name = kProviderName;
  std::vector<Silent> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back({"plan no_head=1 tag=h" + std::to_string(i),
                    name + " non ha risposto entro 10 secondi. Aumenta il timeout nelle "
                           "Impostazioni o controlla la "
                           "connessione.",
                    std::nullopt});
  for (int i = 0; i < 8; ++i)
    runs.push_back(
        {"plan hang_after=3 chunks=10 tag=s" + std::to_string(i),
         "Nessun dato ricevuto da " + name +
             " per 10 secondi: richiesta interrotta. Puoi aumentare il timeout nelle Impostazioni.",
         std::nullopt});
  for (int i = 0; i < 8; ++i)
    runs.push_back({"plan chunks=40 delay_ms=20 tag=n" + std::to_string(i), "", std::nullopt});
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Silent* run = &runs[i];
    CommandCall call{"format_text",
                     "{\"requestId\":\"silent-" + std::to_string(i) +
                         "\",\"providerId\":\"custom\",\"systemPrompt\":\"\",\"userText\":" +
                         json_quote(run->plan) +
                         ",\"onEvent\":\"__CHANNEL__:" + std::to_string(i + 1) + "\"}",
                     ReplySink([&, run](bool ok, std::string payload) {
                       std::lock_guard<std::mutex> lock(mu);
                       run->reply = Reply{ok, std::move(payload)};
                       ++done;
                       cv.notify_all();
                     }),
                     [](std::uint64_t, std::string) {}};
    CommandEnv env = core.env();
    ASSERT_TRUE(dispatch_command(call, env));
  }
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(40),
                          [&] { return done == static_cast<int>(runs.size()); }))
      << done << " of " << runs.size() << " runs answered";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::seconds(20)) << "the bound did not hold under load";
  for (const Silent& run : runs) {
    SCOPED_TRACE(run.plan);
    if (run.expected.empty()) {
      EXPECT_TRUE(run.reply->ok) << run.reply->payload;
    } else {
      EXPECT_FALSE(run.reply->ok);
      EXPECT_EQ(run.reply->payload, run.expected);
    }
  }
  EXPECT_EQ(core.shared()->running_requests.size(), 0u);
}

TEST_F(FormatLoadStress, ConcurrentRunsEndCleanlyAndMemoryComesBack) {
  CoreUnderTest core(dir_);
  std::vector<std::size_t> rss, heap;
  for (int r = 1; r <= kRounds; ++r) {
    round(core, r);
    if (HasFatalFailure()) return;
    rss.push_back(resident_bytes());
    heap.push_back(::mallinfo2().uordblks);
  }
  std::cout << "[ stress   ] resident KiB after each round:";
  for (std::size_t bytes : rss)
    std::cout << ' ' << bytes / 1024;
  std::cout << "\n[ stress   ] heap KiB in use after each round:";
  for (std::size_t bytes : heap)
    std::cout << ' ' << bytes / 1024;
  std::cout << '\n';
  if (!kMeasureMemory) return;
  // The first rounds settle the allocator's per-thread arenas and the
  // libraries' one-time state; from then on the process must not keep what
  // the runs used. The heap in use tells a leak from the arenas' slow growth.
  const std::size_t settled = rss[kSettlingRounds - 1], last = rss.back();
  EXPECT_LE(last, settled + settled / 10)
      << "resident memory grew from " << settled / 1024 << " KiB to " << last / 1024 << " KiB";
  const std::size_t heap_settled = heap[kSettlingRounds - 1], heap_last = heap.back();
  EXPECT_LE(heap_last, heap_settled + heap_settled / 10)
      << "heap in use grew from " << heap_settled / 1024 << " KiB to " << heap_last / 1024
      << " KiB";
}

}  // namespace
}  // namespace vellora::stress
