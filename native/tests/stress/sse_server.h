// A loopback HTTP server that answers every chat-completions POST with a
// server-sent event stream in the OpenAI dialect, shaped by the request's user
// text, so one server can serve many concurrent runs with different fates:
//
//   "plan tag=<t> chunks=<n> delay_ms=<d> die_after=<k> reset=<0|1>"
//
// streams the pieces "<t>-0 " ... "<t>-(n-1) ", one event per chunk, <d> ms
// apart, then "data: [DONE]". With die_after=k (k >= 0) the connection is
// dropped after k pieces instead, in the middle of the chunked body: closed
// cleanly, or reset when reset=1. With status=<s> (not 200) the answer is that
// status with the JSON body {"error":{"message":"<t> rifiutata"}}. With
// hang_after=k the server falls silent after k pieces, and with no_head=1
// before it answers at all, until the client goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/owned_fd.h"

namespace vellora::stress {

class SseServer {
 public:
  SseServer();
  ~SseServer();
  SseServer(const SseServer&) = delete;
  SseServer& operator=(const SseServer&) = delete;

  bool listening() const { return listen_.valid(); }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }

  // The text a plan's full stream spells.
  static std::string expected_text(const std::string& tag, int chunks);

 private:
  void accept_loop();
  void serve(OwnedFd fd);

  OwnedFd listen_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable idle_;
  int active_ = 0;
};

}  // namespace vellora::stress
