// A loopback HTTP/1.1 (or HTTPS) server for tests, in-process, whose every
// byte and every pause is decided by the test's handler.
//
//   FakeHttpServer server([](FakeConnection& c) {
//     c.send_head(200, {{"Content-Type", "text/event-stream"}});
//     c.send_chunk("data: {...}\n\n");
//     c.end_chunks();
//   });
//   ... talk to server.base_url() ...
//   server.requests()[0].header("Authorization")
//
// Each connection runs its handler on its own thread with the request already
// read (line, headers in order, body by Content-Length); the connection is
// closed when the handler returns. Responses built with send_head/
// send_response carry "Connection: close", so a client never reuses them.
// The destructor shuts every connection down and joins the handlers: a
// handler that waits must wait with a bound (Gate::wait, wait_peer_closed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vellora::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string request_line;  // e.g. "POST /v1/chat/completions HTTP/1.1"
  std::string method;
  std::string target;  // origin form, or absolute form when spoken to as a proxy
  Headers headers;     // in wire order
  std::string body;
  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

// A one-shot latch with a bounded wait.
class Gate {
 public:
  void open();
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool is_open();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class FakeConnection {
 public:
  const RecordedRequest& request() const { return request_; }

  // Raw bytes; false once the peer is gone.
  bool send(std::string_view bytes);
  // Status line, the headers, "Connection: close" and, when `chunked`,
  // "Transfer-Encoding: chunked"; then the blank line.
  bool send_head(int status, const Headers& headers = {}, bool chunked = true);
  bool send_chunk(std::string_view data);  // one chunk of the chunked body
  bool end_chunks();
  // A whole response with Content-Length.
  bool send_response(int status, std::string_view body,
                     std::string_view content_type = "application/json");
  // Blocks until the client closes or resets the connection; false on time-out.
  bool wait_peer_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Aborts the connection with a reset instead of a clean close.
  void reset();

  struct Impl;
  explicit FakeConnection(Impl* impl) : impl_(impl) {}
  RecordedRequest request_;

 private:
  Impl* impl_;
};

using Handler = std::function<void(FakeConnection&)>;

// A certificate and key in PEM, made with libcrypto for "127.0.0.1".
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};
TlsIdentity make_self_signed_identity();

// A certificate authority of the test's own and a server identity for
// "127.0.0.1" that it signed: trusted only where the CA is named.
struct TestCa {
  std::string ca_pem;
  TlsIdentity server;
};
TestCa make_test_ca();

class FakeHttpServer {
 public:
  // Listens on a free port of `address`: an IPv4 loopback address
  // ("127.0.0.2" is another host than "127.0.0.1") or "::1".
  explicit FakeHttpServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt,
                          std::string address = "127.0.0.1");
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with a TLS identity; the address it
  // listens on, "[::1]" in brackets).
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  struct State;

 private:
  std::shared_ptr<State> state_;
  int port_ = 0;
  bool tls_ = false;
  std::string address_;
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
int unused_loopback_port();

// The OpenAI-dialect stream of `pieces`: one "data:" event per piece, then
// "data: [DONE]" when `done`.
std::string openai_sse(const std::vector<std::string>& pieces, bool done = true);

}  // namespace vellora::fakes
