/*
 * Runs a loopback HTTP server whose answers are scripted by each request. The constructor binds a
 * free loopback port and starts an acceptor thread. Each accepted connection gets its own detached
 * thread, which reads one request, takes the text of its second message and reads it as a plan of
 * key=value words. The plan picks the answer: an error status, a chunked event stream, or a stall
 * or drop partway through. The active_ count under mu_ lets the destructor wait for every
 * connection thread to end.
 */
#include "sse_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace vellora::stress {
namespace {

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL makes a write to a closed peer
// return an error instead of raising SIGPIPE. A zero or negative result counts as failure.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool send_chunk(int fd, const std::string& payload) {
  char size[32];
  // Frames one HTTP/1.1 chunk as the size in lowercase hex, CRLF, the payload, CRLF. For example,
  // the 14-byte "data: [DONE]\n\n" goes out as "e\r\n" followed by the payload and "\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", payload.size());
  return send_all(fd, size + payload + "\r\n");
}

// Lowercases ASCII letters only, so header names match in any case; other bytes stay as they are.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Reads the request head and body; the user text of its second message.
bool read_request(int fd, std::string& user_text) {
  std::string data;
  char buffer[8192];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string head = lower(data.substr(0, head_end));
  std::size_t length = 0;
  // After lowercasing, the search starts with "\r\n" so the request line is skipped. 17 is the
  // length of "\r\ncontent-length:", so strtoul starts at the value and skips spaces itself. With
  // no such header the length stays 0.
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  // A client sending this header may hold back the body until it gets the interim 100 reply.
  if (head.find("\r\nexpect: 100-continue") != std::string::npos &&
      !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
    return false;
  std::string body = data.substr(head_end + 4);
  while (body.size() < length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  simdjson::dom::parser parser;
  std::string_view text;
  // Index 1 is the second message. If the JSON is invalid, the field is missing or the content is
  // not a string, the read fails, and serve closes without answering.
  if (parser.parse(body)["messages"].at(1)["content"].get_string().get(text)) return false;
  user_text = std::string(text);
  return true;
}

// Splits on whitespace and splits each word at its first '='. Words without '=' are dropped, and a
// repeated key keeps its last value. For example, "plan tag=a chunks=2" gives {chunks:2, tag:a}.
std::map<std::string, std::string> parse_plan(const std::string& text) {
  std::map<std::string, std::string> plan;
  std::istringstream in(text);
  std::string word;
  while (in >> word)
    if (auto eq = word.find('='); eq != std::string::npos)
      plan[word.substr(0, eq)] = word.substr(eq + 1);
  return plan;
}

int number(const std::map<std::string, std::string>& plan, const char* key, int fallback) {
  auto it = plan.find(key);
  // atoi gives 0 for a non-numeric value, so "chunks=x" means zero chunks rather than the
  // fallback.
  return it == plan.end() ? fallback : std::atoi(it->second.c_str());
}

std::string piece(const std::string& tag, int i) {
  // The trailing space lets pieces join into spaced text: ("a", 0) gives "a-0 ".
  return tag + "-" + std::to_string(i) + " ";
}

}  // namespace

std::string SseServer::expected_text(const std::string& tag, int chunks) {
  std::string out;
  // Builds the same pieces serve sends: ("a", 2) gives "a-0 a-1 ".
  for (int i = 0; i < chunks; ++i)
    out += piece(tag, i);
  return out;
}

// If any socket step fails, listen_ stays invalid and port_ stays 0. The zeroed sin_port asks the
// kernel for a free port, which getsockname reads back.
SseServer::SseServer() {
  OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 128) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  listen_ = std::move(fd);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

SseServer::~SseServer() {
  if (!listen_.valid()) return;
  ::shutdown(listen_.get(), SHUT_RDWR);  // wakes accept()
  acceptor_.join();
  listen_.close();
  std::unique_lock<std::mutex> lock(mu_);
  // Connection threads are detached and still use mu_ and active_, so the object must outlive
  // them.
  idle_.wait(lock, [this] { return active_ == 0; });
}

void SseServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Only these two errors retry. Any other error, including the one after shutdown, ends the
      // loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The count rises before the thread starts, so the destructor cannot see zero while a
      // connection still waits to be served.
      ++active_;
    }
    std::thread([this, fd] {
      serve(OwnedFd(fd));
      std::lock_guard<std::mutex> lock(mu_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
}

void SseServer::serve(OwnedFd owned) {
  const int fd = owned.get();  // closed when this returns, whichever way
  std::string user_text;
  if (!read_request(fd, user_text)) return;
  // A request that fails to read is not counted.
  ++requests_;
  auto plan = parse_plan(user_text);
  const std::string tag = plan.count("tag") ? plan["tag"] : "x";
  const int chunks = number(plan, "chunks", 3), delay_ms = number(plan, "delay_ms", 0);
  // The default -1 never equals a loop index, so dying and hanging are off unless asked for.
  const int die_after = number(plan, "die_after", -1);
  // Holds the connection open until recv returns 0 or an error, that is, until the client closes
  // or resets it.
  auto wait_for_client_to_leave = [fd] {
    char drain[256];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
  };
  if (number(plan, "no_head", 0) == 1) return wait_for_client_to_leave();
  const int hang_after = number(plan, "hang_after", -1);
  // Shutting down the write side sends end-of-stream, so the client sees the whole body end. The
  // socket closes when owned goes out of scope.
  if (const int status = number(plan, "status", 200); status != 200) {
    const std::string body = "{\"error\":{\"message\":\"" + tag + " rifiutata\"}}";
    send_all(
        fd,
        "HTTP/1.1 " + std::to_string(status) +
            " Error\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    ::shutdown(fd, SHUT_WR);
    return;
  }
  bool alive = send_all(
      fd,
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n");
  for (int i = 0; alive && i < chunks; ++i) {
    // With hang_after=k, exactly k pieces have been sent. It is checked before die_after and
    // before the delay.
    if (i == hang_after) return wait_for_client_to_leave();
    if (i == die_after) {
      if (number(plan, "reset", 0) == 1) {
        // A zero linger timeout makes the close on return send a reset, not a normal end. Example:
        // chunks=3 die_after=1 reset=1 sends only "t-0 " and then resets, with no final zero
        // chunk.
        linger hard{1, 0};  // close with a reset instead of a clean end
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      return;
    }
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    alive = send_chunk(
        fd, "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece(tag, i) + "\"}}]}\n\n");
  }
  // Sends the [DONE] event and then the zero-size chunk that ends the chunked body. Both are
  // skipped once any earlier send has failed.
  if (alive && send_chunk(fd, "data: [DONE]\n\n")) send_all(fd, "0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
  wait_for_client_to_leave();
}

}  // namespace vellora::stress
