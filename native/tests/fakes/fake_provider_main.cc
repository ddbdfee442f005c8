// fake_provider: a loopback provider for end-to-end tests of the whole app.
//
//   fake_provider --record FILE [--delta TEXT | --delta-json JSON]... [--delay-ms N]
//                 [--status N]
//
// Listens on 127.0.0.1 (a free port), prints the port on its own line and
// serves until SIGTERM or SIGINT. A POST to any path is answered with an
// OpenAI-dialect event stream of the deltas (default "Ciao" and " mondo"),
// N ms apart, then "data: [DONE]"; --delta-json gives a delta's content as
// the JSON string written on the wire (to send "\ud83d" escapes, say). With
// --status the reply is that status with a JSON error body instead. A GET is
// answered with the model list {"data":[{"id":"fake-model"}]}. Each request is
// appended to FILE as one JSON line: {"line":…,"headers":[[name,value],…],"body":…}.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_http_server.h"
#include "lib/json_writer.h"
#include "lib/text_util.h"

using vellora::fakes::FakeConnection;

namespace {

// Request bytes are the client's; the record stays valid JSON whatever they are.
std::string lossy(std::string_view bytes) {
  return vellora::utf8_lossy(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::string record_path;
  std::vector<std::string> deltas;  // each a JSON string as sent
  int delay_ms = 0;
  int status = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--record" && has_value) {
      record_path = argv[++i];
    } else if (arg == "--delta" && has_value) {
      std::string json;
      vellora::append_json_string(json, argv[++i]);
      deltas.push_back(std::move(json));
    } else if (arg == "--delta-json" && has_value) {
      deltas.emplace_back(argv[++i]);
    } else if (arg == "--delay-ms" && has_value) {
      delay_ms = std::stoi(argv[++i]);
    } else if (arg == "--status" && has_value) {
      status = std::stoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: fake_provider --record FILE [--delta TEXT | --delta-json JSON]... "
                   "[--delay-ms N] [--status N]\n");
      return 2;
    }
  }
  if (record_path.empty()) {
    std::fprintf(stderr, "fake_provider: --record FILE is required\n");
    return 2;
  }
  if (deltas.empty()) deltas = {"\"Ciao\"", "\" mondo\""};

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

  std::mutex record_mu;
  vellora::fakes::FakeHttpServer server([&](FakeConnection& c) {
    const auto& r = c.request();
    {
      vellora::JsonWriter w;
      w.begin_object().key("line").string(lossy(r.request_line)).key("headers").begin_array();
      for (const auto& [k, v] : r.headers)
        w.begin_array().string(lossy(k)).string(lossy(v)).end_array();
      w.end_array().key("body").string(lossy(r.body)).end_object();
      std::lock_guard<std::mutex> lock(record_mu);
      std::ofstream(record_path, std::ios::app) << w.str() << "\n";
    }
    if (r.method == "GET") {
      c.send_response(200, R"({"data":[{"id":"fake-model"}]})");
      return;
    }
    if (status != 200) {
      c.send_response(status, R"({"error":{"message":"fake failure"}})");
      return;
    }
    c.send_head(200, {{"Content-Type", "text/event-stream"}});
    for (const std::string& delta : deltas) {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      const std::string event =
          R"(data: {"choices":[{"delta":{"content":)" + delta + "},\"index\":0}]}\n\n";
      if (!c.send_chunk(event)) return;
    }
    c.send_chunk("data: [DONE]\n\n");
    c.end_chunks();
  });
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  return 0;
}
