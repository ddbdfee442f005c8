/*
 * Runs a loopback HTTP/1.1 server for tests, optionally over TLS, along with helpers that make
 * test certificates and build an event stream. An acceptor thread takes each connection and starts
 * a thread that runs serve. That thread does the TLS handshake when a context is set, reads one
 * request, records it in the shared State, wakes waiters on `changed`, then runs the handler and
 * closes the socket. The State's mutex guards the recorded requests, the open sockets and the
 * handler threads, so a test can read requests while connections are still live. The destructor
 * stops accepting, shuts down every open socket so blocked reads end, and joins all threads before
 * freeing the TLS context.
 */
#include "fakes/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <set>
#include <stdexcept>

#include "lib/json_writer.h"

namespace vellora::fakes {
namespace {

// Lowercases each byte through unsigned char, because std::tolower on a negative char is
// undefined; strings of unequal length fail before any byte is compared.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A status not listed here gets the generic phrase, so any status still makes a well-formed status
// line: 418 gives "HTTP/1.1 418 Status".
std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// The flag is set under the lock before the notify, so a waiter cannot miss the wake-up between
// checking the predicate and sleeping; nothing in Gate ever resets it.
void Gate::open() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

// Returns true at once if the gate was already open, and false only when the timeout passes first;
// the predicate form also absorbs spurious wake-ups.
bool Gate::wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return open_; });
}

bool Gate::is_open() {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

// Holds the socket, its optional TLS session and the bytes left over. It lives on serve's stack,
// so a FakeConnection that points to it is valid only during the handler call.
struct FakeConnection::Impl {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string inbox;  // bytes read past the request

  // Loops because one write may take only part of the buffer. MSG_NOSIGNAL keeps a closed peer
  // from raising SIGPIPE on the plain path. Any result of zero or less ends the call with false
  // and leaves the rest unsent.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = 0;
      if (ssl != nullptr) {
        n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      } else {
        n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Some bytes, 0 at end of stream, -1 on error or after `timeout_ms`.
  ssize_t read_some(char* buffer, std::size_t size, int timeout_ms) {
    // Bytes already decrypted inside the TLS session do not show on the socket, so poll is skipped
    // while SSL_pending reports some; otherwise poll could wait for data that has already arrived.
    if (ssl == nullptr || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    }
    if (ssl != nullptr) {
      const int n = SSL_read(ssl, buffer, static_cast<int>(size));
      // A TLS error and a closed session both map to 0, so callers treat either as the end of the
      // stream.
      return n > 0 ? n : 0;
    }
    const ssize_t n = ::recv(fd, buffer, size, 0);
    return n < 0 ? 0 : n;  // a reset counts as the end
  }

  // Reads until the blank line that ends the head, with a 10 s bound on each read. It then splits
  // the request line at its first and last space: "GET /a b HTTP/1.1" gives method GET and target
  // "/a b".
  bool read_request(RecordedRequest& out) {
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read_some(buffer, sizeof buffer, 10000);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    std::size_t pos = head.find("\r\n");
    out.request_line = head.substr(0, pos);
    const auto sp1 = out.request_line.find(' ');
    const auto sp2 = out.request_line.rfind(' ');
    out.method = out.request_line.substr(0, sp1);
    // With only one space, rfind finds the same space as find, and with none sp1 is npos; in both
    // cases target stays empty.
    if (sp1 != std::string::npos && sp2 > sp1)
      out.target = out.request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Each pass takes the text between one CRLF and the next. The head excludes the blank line, so
    // the last header has no CRLF after it, next becomes npos and the loop ends. A line without a
    // colon is dropped, and only leading spaces are trimmed from a value.
    while (pos != std::string::npos && pos < head.size()) {
      const std::size_t start = pos + 2;
      const std::size_t next = head.find("\r\n", start);
      const std::string line =
          head.substr(start, next == std::string::npos ? std::string::npos : next - start);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
          value.erase(0, 1);
        out.headers.emplace_back(line.substr(0, colon), value);
      }
      pos = next;
    }
    std::size_t length = 0;
    // Content-Length is the only thing that frames a body; without that header the body is empty
    // and whatever followed the head goes to inbox.
    if (auto cl = out.header("Content-Length")) length = std::stoul(*cl);
    // The +4 skips the CRLF CRLF; bytes already read past the head count toward the body.
    std::string rest = data.substr(head_end + 4);
    while (rest.size() < length) {
      const ssize_t n = read_some(buffer, sizeof buffer, 10000);
      if (n <= 0) return false;
      rest.append(buffer, static_cast<std::size_t>(n));
    }
    out.body = rest.substr(0, length);
    // Bytes past the body, such as a second pipelined request, are kept here and not parsed.
    inbox = rest.substr(length);
    return true;
  }
};

bool FakeConnection::send(std::string_view bytes) {
  return impl_->write_all(bytes);
}

// For example, send_head(404, {}, false) writes "HTTP/1.1 404 Not Found", "Connection: close" and
// the blank line.
bool FakeConnection::send_head(int status, const Headers& headers, bool chunked) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  for (const auto& [k, v] : headers)
    head += k + ": " + v + "\r\n";
  head += "Connection: close\r\n";
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  head += "\r\n";
  return send(head);
}

bool FakeConnection::send_chunk(std::string_view data) {
  if (data.empty()) return true;  // an empty chunk would end the body
  char size[32];
  // The chunk size is written in hex without leading zeros, so a 26-byte chunk starts with
  // "1a\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return send(std::string(size) + std::string(data) + "\r\n");
}

bool FakeConnection::end_chunks() {
  // A zero-size chunk followed by an empty trailer section ends the chunked body.
  return send("0\r\n\r\n");
}

bool FakeConnection::send_response(int status, std::string_view body,
                                   std::string_view content_type) {
  Headers headers;
  if (!content_type.empty()) headers.emplace_back("Content-Type", std::string(content_type));
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  // Because && short-circuits, the body is not sent once the head has failed.
  return send_head(status, headers, false) && send(body);
}

// Polls again with the time left on each pass, so the whole wait stays within `timeout`. Data the
// client still sends is read and dropped. Only a 0 from read_some counts as closed; a timed-out
// poll returns -1 and the loop then runs out of time.
bool FakeConnection::wait_peer_closed(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    const ssize_t n = impl_->read_some(buffer, sizeof buffer, static_cast<int>(left));
    if (n == 0) return true;
  }
}

// SO_LINGER with a zero time makes serve's later close send a reset and discard unsent data; the
// shutdown also ends any read blocked on the socket.
void FakeConnection::reset() {
  linger l{1, 0};
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(impl_->fd, SHUT_RDWR);
}

// Shared by the acceptor, every serve thread and the owning server. mu guards requests, open_fds
// and threads, while stopping is atomic so accept_loop can read it without the lock after a failed
// accept.
struct FakeHttpServer::State {
  Handler handler;
  int listen_fd = -1;
  SSL_CTX* ssl_ctx = nullptr;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::set<int> open_fds;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void serve(int fd) {
    FakeConnection::Impl impl;
    impl.fd = fd;
    bool ok = true;
    if (ssl_ctx != nullptr) {
      impl.ssl = SSL_new(ssl_ctx);
      SSL_set_fd(impl.ssl, fd);
      // A failed handshake skips both the read and the handler, but the session is still freed and
      // the socket still closed below.
      ok = SSL_accept(impl.ssl) == 1;
    }
    FakeConnection connection(&impl);
    // The request is recorded before the handler runs, so wait_for_requests can return while the
    // handler is still sending.
    if (ok && impl.read_request(connection.request_)) {
      {
        std::lock_guard<std::mutex> lock(mu);
        requests.push_back(connection.request_);
      }
      changed.notify_all();
      // Runs with no lock held, so a handler may call requests() or block without stalling other
      // connections.
      handler(connection);
    }
    if (impl.ssl != nullptr) {
      SSL_shutdown(impl.ssl);
      SSL_free(impl.ssl);
    }
    {
      // Erasing and closing under the lock keeps the destructor from shutting down an fd number
      // that was closed here and then reused by a new accept.
      std::lock_guard<std::mutex> lock(mu);
      open_fds.erase(fd);
      ::close(fd);
    }
  }

  void accept_loop() {
    for (;;) {
      // The destructor's shutdown of the listening socket makes accept fail; the stopping flag
      // tells that failure apart from any other, which is simply retried.
      const int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) {
        if (stopping) return;
        continue;
      }
      // Inserting and spawning under mu keeps open_fds and threads consistent with serve threads
      // that erase their fds; a connection accepted once stopping is set is closed without a
      // thread.
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.insert(fd);
      threads.emplace_back([this, fd] { serve(fd); });
    }
  }
};

// Loads the PEM identity into an SSL context, binds to `address` with port 0 from the zeroed
// storage so the kernel picks a free port, reads that port back and starts the acceptor.
FakeHttpServer::FakeHttpServer(Handler handler, std::optional<TlsIdentity> tls, std::string address)
    : state_(std::make_shared<State>()), tls_(tls.has_value()), address_(std::move(address)) {
  state_->handler = std::move(handler);
  if (tls) {
    // OpenSSL writes to the socket with write(2), not send(MSG_NOSIGNAL): an
    // alert for a client that has already hung up (one that refused the
    // certificate) must not end the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    state_->ssl_ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    // The context takes references of its own to the certificate and key, which is why the local
    // ones are freed right after.
    SSL_CTX_use_certificate(state_->ssl_ctx, cert);
    SSL_CTX_use_PrivateKey(state_->ssl_ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
  }
  const bool v6 = address_.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (v6) {
    auto& addr = reinterpret_cast<sockaddr_in6&>(storage);
    addr.sin6_family = AF_INET6;
    len = sizeof addr;
    // An address that does not parse leaves len at 0, and the check below turns that into the
    // runtime_error.
    if (::inet_pton(AF_INET6, address_.c_str(), &addr.sin6_addr) != 1) len = 0;
  } else {
    auto& addr = reinterpret_cast<sockaddr_in&>(storage);
    addr.sin_family = AF_INET;
    len = sizeof addr;
    if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) len = 0;
  }
  state_->listen_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (len == 0 || ::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
      ::listen(state_->listen_fd, 128) != 0) {
    throw std::runtime_error("fake server: cannot listen on " + address_);
  }
  ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&storage), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                   : reinterpret_cast<sockaddr_in&>(storage).sin_port);
  // The acceptor captures the raw State pointer, which stays valid because the destructor joins
  // this thread before state_ is released.
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

// The order matters. The stop flag is set before the listener shutdown, so the failing accept
// returns. Handlers are woken by shutting down their sockets. Their threads are moved out under
// the lock and joined without it, because each serve takes mu at its end.
FakeHttpServer::~FakeHttpServer() {
  state_->stopping = true;
  ::shutdown(state_->listen_fd, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listen_fd);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    for (int fd : state_->open_fds)
      ::shutdown(fd, SHUT_RDWR);
    threads.swap(state_->threads);
  }
  for (auto& t : threads)
    t.join();
  // Freed only after every serve thread has ended, since each SSL session came from this context.
  if (state_->ssl_ctx != nullptr) SSL_CTX_free(state_->ssl_ctx);
}

std::string FakeHttpServer::base_url() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return std::string(tls_ ? "https" : "http") + "://" + (v6 ? "[" + address_ + "]" : address_) +
         ":" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Returns a copy taken under the lock, so the caller can read it while connections keep
  // recording.
  return state_->requests;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests.size();
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mu);
  // serve notifies `changed` after each recorded request. The wait returns true once at least
  // `count` requests are in, counting ones recorded before the call.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

// Binds to port 0 so the kernel chooses a port, reads that port back and closes the socket without
// ever listening.
int unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// Copies the memory BIO's contents into the string before freeing it, since the data pointer
// belongs to the BIO.
std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// Builds the extension from its text form, with issuer and subject as context, which values such
// as "hash" and "keyid:always" need; a value that does not parse adds nothing.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A certificate named `common_name` for `key`, issued by
// `issuer` (itself when null), valid from an hour ago for a day; signed by the caller.
X509* make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 makes an X.509 v3 certificate, the version that
  // carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

}  // namespace

TlsIdentity make_self_signed_identity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = make_certificate(key, "127.0.0.1", 1, nullptr);
  // The IP goes in the subject alternative name, the field TLS clients check when they connect to
  // an IP address.
  add_extension(cert, cert, NID_subject_alt_name, "IP:127.0.0.1");
  X509_sign(cert, key, EVP_sha256());
  TlsIdentity out{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TestCa make_test_ca() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  // The CA is self-issued and marked as a CA with key-cert-sign usage; its key identifier lets the
  // server certificate point back to it.
  X509* ca = make_certificate(ca_key, "Vellora test CA", 1, nullptr);
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, ca_key, EVP_sha256());

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = make_certificate(key, "127.0.0.1", 2, ca);
  add_extension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, ca, NID_subject_alt_name, "IP:127.0.0.1");
  add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
  add_extension(cert, ca, NID_authority_key_identifier, "keyid:always");
  // The server certificate is signed with the CA's key, not with its own.
  X509_sign(cert, ca_key, EVP_sha256());

  // The CA key is freed without being returned, so nothing else can be signed under this CA.
  TestCa out{pem_of(ca), {pem_of(cert), pem_of(key)}};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return out;
}

std::string openai_sse(const std::vector<std::string>& pieces, bool done) {
  std::string out;
  for (const std::string& piece : pieces) {
    std::string content;
    append_json_string(content, piece);
    // Each piece is JSON-escaped first: the piece hi gives data:
    // {"choices":[{"delta":{"content":"hi"},"index":0}]} followed by a blank line.
    out += R"(data: {"choices":[{"delta":{"content":)" + content + "},\"index\":0}]}\n\n";
  }
  if (done) out += "data: [DONE]\n\n";
  return out;
}

}  // namespace vellora::fakes
