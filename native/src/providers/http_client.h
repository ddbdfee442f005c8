// The gateway's HTTP client on libcurl. A client is built for every run and
// every listing, so no connection is ever shared between two calls.
//
// Settings of every request: user agent kUserAgent, "Accept: */*", up to 10
// redirects, certificates verified against the distribution's roots or the
// ones the environment names (trust_env.h), proxies from the environment
// (proxy_env.h) and no time limit of its own: callers bound every wait
// themselves, racing it against their CancelHandle.
//
// Redirects are followed here, hop by hop, rather than by libcurl, which
// would send every header it was given on to any host. A header that carries
// the key (is_credential_header) goes only to the origin (scheme, host and
// port) the request was made for, and never over plain http once a hop has
// used https; a hop elsewhere goes without it, so the provider there refuses
// the request in its own words. Each hop takes its own proxy choice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lib/cancel_handle.h"
#include "providers/proxy_env.h"
#include "providers/trust_env.h"

namespace vellora {

enum class CauseKind : std::uint8_t {
  kConnect,   // the connection could not be established (refused, unresolvable, TLS handshake)
  kTimeout,   // a time-out of the transport
  kRedirect,  // following a redirect failed
  kBuilder,   // the request could not be formed
  kBody,      // reading the body failed
  kIo,        // the transport's own description
};

struct ErrorCause {
  CauseKind kind;
  std::string text;
};

// A failed send or body read: a one-line description and its chain of causes.
struct TransportError {
  std::string description;  // e.g. "error sending request for url (http://…)"
  std::vector<ErrorCause> causes;

  bool is_connect() const { return has(CauseKind::kConnect); }
  bool is_timeout() const { return has(CauseKind::kTimeout); }
  bool has(CauseKind kind) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Whether a request header carries the user's key ("Authorization",
// "x-api-key", "x-goog-api-key", "api-key"; any letter case).
bool is_credential_header(std::string_view name);

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  Headers headers;  // sent in this order
  std::optional<std::string> body;
};

class HttpClient {
 public:
  explicit HttpClient(EnvLookup env) : env_(std::move(env)) {}
  ProxyChoice proxy_for(std::string_view scheme, std::string_view host) const {
    return proxy_from_env(scheme, host, env_);
  }
  TrustChoice trust() const { return trust_from_env(env_); }

 private:
  EnvLookup env_;
};

// A new client, or "Errore di configurazione del client HTTP: {}".
Result<HttpClient> build_http_client(EnvLookup env = process_env);

using Clock = std::chrono::steady_clock;

enum class WaitStatus : std::uint8_t { kReady, kEnd, kTimedOut, kCancelled, kFailed };

// One request in flight. Every wait races the awaited event (bounded by its
// deadline) against the CancelHandle, checking the two in an order drawn at
// random at every check; a permit that loses stays stored for the next wait.
class HttpExchange {
 public:
  // Issues the request at once; a request that cannot be formed fails at the
  // first wait. `cancel` may be null and must outlive the exchange; the
  // client is copied.
  HttpExchange(const HttpClient& client, HttpRequest request, CancelHandle* cancel);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Waits for the final response head (redirects followed). kReady: status().
  WaitStatus wait_head(Clock::time_point deadline);
  std::uint16_t status() const { return status_; }

  // Waits for the next bytes of the body. kReady: `chunk` holds them; kEnd:
  // the body is complete.
  WaitStatus next_chunk(Clock::time_point deadline, std::string& chunk);

  // The failure behind the last kFailed.
  const TransportError& error() const { return error_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t status_ = 0;
  TransportError error_;
};

// Reads the rest of a body, keeping at most `cap` bytes (reading stops there).
// Each chunk waits until `next_deadline()`, called before every wait: a fixed
// end or a fresh idle bound.
struct BodyRead {
  WaitStatus status;  // kEnd (complete or capped), kTimedOut, kCancelled or kFailed
  std::string bytes;
};
BodyRead read_body(HttpExchange& exchange, std::size_t cap,
                   const std::function<Clock::time_point()>& next_deadline);

}  // namespace vellora
