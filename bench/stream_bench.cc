// Streams 10,000 and 100,000 OpenAI-dialect deltas from a loopback server as
// fast as it can send them, and prints for each the formatting run's time from
// the first body byte to its reply and its peak memory, beside the floor: the
// same bytes received by a bare libcurl transfer that discards them.
//
// The server runs in this process and each measurement in a child process of
// its own, so the peak resident size (getrusage) is the client's alone.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "fakes/fake_http_server.h"
#include "providers/format_run.h"

namespace {

using Clock = std::chrono::steady_clock;

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Figure {
  double ms;
  long memory_kb;  // peak minus the resident size before the transfer
  std::size_t answer_bytes;
};

// The moment the first body byte reached the client.
Clock::time_point g_first_byte;

size_t discard(char*, size_t size, size_t count, void*) {
  if (g_first_byte == Clock::time_point()) g_first_byte = Clock::now();
  return size * count;
}

// Runs in a child process: the server lives in the parent, so the child's
// memory is the client's alone.
Figure measure(bool bare, const std::string& base_url, int deltas) {
  const long before = resident_kb();
  std::size_t answer_bytes = 0;
  if (bare) {
    CURL* curl = curl_easy_init();
    std::string url = base_url;
    url.append("/chat/completions");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
  } else {
    vellora::CancelHandle cancel;
    std::size_t events = 0;
    // The first event follows the first body byte by one line's handling.
    vellora::Channel channel(1, [&](std::uint64_t, std::string) {
      if (events++ == 0) g_first_byte = Clock::now();
    });
    // Built whole: assigning a short literal trips GCC 12's -Wrestrict (bug 105329).
    const vellora::ProviderConfig config{false, "", "model", base_url, "", "", false};
    vellora::RunLimits limits = vellora::run_limits(120);
    limits.env = [](const char*) { return std::optional<std::string>(); };
    auto answer =
        vellora::stream_answer(vellora::FormatRequest{"b", "custom", "s", "u"},
                               *vellora::find_provider("custom"), config, cancel, channel, limits);
    if (!answer || events != static_cast<std::size_t>(deltas)) {
      std::fprintf(stderr, "run failed: %s\n", answer ? "event count" : answer.error().c_str());
      std::exit(1);
    }
    answer_bytes = answer->size();
  }
  const std::chrono::duration<double, std::milli> ms = Clock::now() - g_first_byte;
  return {ms.count(), peak_kb() - before, answer_bytes};
}

// The median of five runs, each in a fresh child process.
Figure in_child(bool bare, const std::string& base_url, int deltas) {
  std::vector<Figure> figures;
  for (int i = 0; i < 5; ++i) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const Figure f = measure(bare, base_url, deltas);
      if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    Figure f{};
    if (read(fds[0], &f, sizeof f) != sizeof f) std::exit(1);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    figures.push_back(f);
  }
  std::sort(figures.begin(), figures.end(),
            [](const Figure& a, const Figure& b) { return a.ms < b.ms; });
  return figures[2];
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::printf("%-8s %10s %10s %7s %14s %16s %12s %8s\n", "deltas", "run ms", "floor ms", "ratio",
              "run peak KiB", "floor peak KiB", "answer KiB", "mem/ans");
  for (int deltas : {10000, 100000}) {
    const std::string body =
        vellora::fakes::openai_sse(std::vector<std::string>(deltas, "parola "));
    vellora::fakes::FakeHttpServer server([&](vellora::fakes::FakeConnection& c) {
      c.send_head(200, {{"Content-Type", "text/event-stream"}});
      constexpr std::size_t kChunk = 16 * 1024;
      for (std::size_t at = 0; at < body.size(); at += kChunk) {
        c.send_chunk(std::string_view(body).substr(at, kChunk));
      }
      c.end_chunks();
    });
    const Figure run = in_child(false, server.base_url(), deltas);
    const Figure floor = in_child(true, server.base_url(), deltas);
    std::printf("%-8d %10.2f %10.2f %7.2f %14ld %16ld %12.1f %8.2f\n", deltas, run.ms, floor.ms,
                run.ms / floor.ms, run.memory_kb, floor.memory_kb,
                static_cast<double>(run.answer_bytes) / 1024,
                static_cast<double>(run.memory_kb) * 1024 / static_cast<double>(run.answer_bytes));
  }
  return 0;
}
