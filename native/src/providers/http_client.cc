#include "providers/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <random>

#include "base/c_owner.h"
#include "lib/version.h"

namespace vellora {
namespace {

constexpr long kMaxRedirects = 10;
// Above this much undelivered body the transfer pauses until the reader catches up.
constexpr std::size_t kPauseAbove = 64 << 10;

using CurlUrl = COwner<CURLU, curl_url_cleanup>;
using CurlText = COwner<char, curl_free>;  // a text libcurl allocated for the caller
using CurlEasy = COwner<CURL, curl_easy_cleanup>;
using CurlMulti = COwner<CURLM, curl_multi_cleanup>;
using CurlHeaders = COwner<curl_slist, curl_slist_free_all>;

// Which side of a race is looked at first, drawn afresh at every check so that
// neither is favoured. Always the awaited event first would keep a cancel
// unseen for as long as a fast stream has a chunk ready at every check; always
// the cancel first would make a cancel beat every event ready beside it. Drawn
// at random, a ready cancel is seen within a few checks, and one that loses
// stays stored for the next wait.
bool coin_flip() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1) != 0;
}

std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A URL as libcurl reads it: its display form and the parts of its origin,
// or nullopt when it does not parse.
struct ParsedUrl {
  std::string display;
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
  std::string port;    // the scheme's default when none is written

  bool same_origin(const ParsedUrl& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

std::optional<ParsedUrl> parse_http_url(const std::string& url) {
  const CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    const bool got = curl_url_get(handle.get(), which, &text, flags) == CURLUE_OK;
    const CurlText owned(text);
    if (!got || text == nullptr) return std::nullopt;
    return std::string(text);
  };
  auto display = part(CURLUPART_URL, 0);
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!display || !scheme || !host) return std::nullopt;
  return ParsedUrl{std::move(*display), lower(std::move(*scheme)), lower(std::move(*host)),
                   port.value_or("")};
}

// Where a redirect from `base` to `location` leads, resolved as libcurl
// resolves it when it follows one itself; empty when it cannot be.
std::string resolve_location(const std::string& base, std::string_view location) {
  const CurlUrl handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  const std::string target(location);
  if (curl_url_set(handle.get(), CURLUPART_URL, target.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return {};
  }
  char* full = nullptr;
  const bool got = curl_url_get(handle.get(), CURLUPART_URL, &full, 0) == CURLUE_OK;
  const CurlText owned(full);
  return got && full != nullptr ? std::string(full) : std::string();
}

bool is_http_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https";
}

// A redirect response: a 3xx other than 304 that names where to go.
bool is_redirect(long code, bool has_location) {
  return code >= 300 && code < 400 && code != 304 && has_location;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a path, query or fragment may hold `c` as it is (RFC 3986:
// unreserved, sub-delims, ":", "@", "/", "?"). The first "#" is the fragment's
// delimiter and is handled by the caller.
bool allowed_after_authority(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kOthers = "-._~!$&'()*+,;=:@/?";
  return kOthers.find(c) != std::string_view::npos;
}

// Percent-encodes, after the authority, every byte that a URL may not hold
// there (a blank in a model name, say), as common HTTP clients do, so such a
// request still goes out and the server answers it. A valid "%XX" stays.
std::string percent_encode_after_authority(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const auto path_at = url.find_first_of("/?#", scheme_end + 3);
  if (path_at == std::string::npos) return url;
  std::string out = url.substr(0, path_at);
  out.reserve(url.size() + 16);
  bool in_fragment = false;
  for (std::size_t i = path_at; i < url.size(); ++i) {
    const char c = url[i];
    const bool kept =
        allowed_after_authority(c) || (c == '#' && !in_fragment) ||
        (c == '%' && i + 2 < url.size() && is_hex_digit(url[i + 1]) && is_hex_digit(url[i + 2]));
    if (c == '#') in_fragment = true;
    if (kept) {
      out.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back("0123456789ABCDEF"[byte >> 4]);
    out.push_back("0123456789ABCDEF"[byte & 15]);
  }
  return out;
}

bool valid_header_value(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

bool valid_header_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':';
  });
}

// The failures of the TLS layer, whose own description says what was
// refused (the certificate has expired, is for another host, is signed by no
// trusted authority) and goes into the failure's one line.
bool is_tls_code(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

// A TLS failure is a connection failure too: the text the user sees is the
// network one, with the TLS layer's own description.
bool is_connect_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return true;
    default:
      return is_tls_code(code);
  }
}

// curl_slist_append gives the list's head, or null with the list untouched
// when it runs out of memory; the header is then left out.
void append_header(CurlHeaders& list, const char* line) {
  if (curl_slist* head = curl_slist_append(list.get(), line)) {
    (void)list.release();
    list.reset(head);
  }
}

// Lets a cancelling thread break the exchange's poll without outliving it.
struct WakeTarget {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

}  // namespace

bool is_credential_header(std::string_view name) {
  const std::string folded = lower(std::string(name));
  return folded == "authorization" || folded == "x-api-key" || folded == "x-goog-api-key" ||
         folded == "api-key";
}

bool TransportError::has(CauseKind kind) const {
  return std::any_of(causes.begin(), causes.end(),
                     [kind](const ErrorCause& c) { return c.kind == kind; });
}

Result<HttpClient> build_http_client(EnvLookup env) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return fail(std::string("Errore di configurazione del client HTTP: ") +
                curl_easy_strerror(init));
  }
  return HttpClient(std::move(env));
}

struct HttpExchange::Impl {
  explicit Impl(const HttpClient& c) : client(c) {}

  HttpClient client;
  CancelHandle* cancel = nullptr;
  std::shared_ptr<WakeTarget> wake = std::make_shared<WakeTarget>();
  HttpRequest request;
  std::string display_url;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Redirects: the origin the request was made for, and the current hop.
  ParsedUrl origin;
  bool used_https = false;  // some hop so far went over https
  long redirects = 0;
  std::string hop_url;
  bool hop_proxied = false;     // a proxy is set for the current hop
  bool redirect_ahead = false;  // the hop answered a redirect: follow it when it ends
  long redirect_code = 0;
  std::optional<TransportError> redirect_error;  // following a redirect failed

  bool done = false;  // the transfer has ended, see `result`
  CURLcode result = CURLE_OK;
  std::optional<TransportError> early_error;  // the request could not be formed
  bool head_done = false;
  long head_code = 0;
  bool head_has_location = false;
  std::string location;  // the current response's Location, trimmed
  std::string pending;   // body bytes not yet handed out
  bool paused = false;

  // Declared last, so they go first (easy, then multi, then the header lists
  // easy points to) while the request, the error buffer and the callbacks'
  // state they point to are still there; ~HttpExchange takes easy out of
  // multi before.
  CurlHeaders headers;              // every header, for the request's own origin
  CurlHeaders headers_without_key;  // for a hop anywhere else
  CurlMulti multi;
  CurlEasy easy;

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      const auto space = line.find(' ');
      long code = 0;
      if (space != std::string_view::npos) {
        std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
      }
      self->head_code = code;
      self->head_has_location = false;
      self->location.clear();
    } else if (line == "\r\n" || line == "\n") {
      const long code = self->head_code;
      if (is_redirect(code, self->head_has_location)) {
        // Its body is of no use: the hop ends here and the next one starts
        // once libcurl reports the end.
        self->redirect_ahead = true;
        self->redirect_code = code;
        return 0;
      }
      if (code < 100 || code >= 200) self->head_done = true;
    } else if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9)) {
      // libcurl ignores a blank Location, and so does the exchange; the
      // first one counts.
      std::string_view value = line.substr(9);
      const auto from = value.find_first_not_of(" \t");
      const auto to = value.find_last_not_of(" \t\r\n");
      if (from != std::string_view::npos && to != std::string_view::npos && to >= from &&
          !self->head_has_location) {
        self->location = std::string(value.substr(from, to - from + 1));
        self->head_has_location = true;
      }
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->head_done = true;
    if (self->pending.size() > kPauseAbove) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.append(data, size * count);
    return size * count;
  }

  void progress() {
    for (;;) {
      if (done || !multi) return;
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      bool next_hop = false;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        if (redirect_ahead) {
          next_hop = follow_redirect();
        } else {
          done = true;
          result = msg->data.result;
        }
      }
      if (!next_hop) return;
    }
  }

  // Starts the transfer to `url` (`parsed` is its reading), with the key
  // only when the hop stays with the request's own origin and does not fall
  // back to plain http after https.
  void start_hop(const std::string& url, const ParsedUrl& parsed) {
    CURL* e = easy.get();
    hop_url = url;
    const bool keeps_key = parsed.same_origin(origin) && !(parsed.scheme == "http" && used_https);
    if (parsed.scheme == "https") used_https = true;
    curl_easy_setopt(e, CURLOPT_URL, hop_url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, keeps_key ? headers.get() : headers_without_key.get());
    const ProxyChoice proxy = client.proxy_for(parsed.scheme, parsed.host);
    hop_proxied = !proxy.proxy.empty();
    // Always explicit, so curl's own reading of the environment never applies.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    error_buffer[0] = '\0';
    head_code = 0;
    head_has_location = false;
    location.clear();
    curl_multi_add_handle(multi.get(), e);
  }

  // The hop ended after a redirect's head: starts the next one, or ends the
  // exchange with the redirect's failure. True when a hop was started.
  bool follow_redirect() {
    redirect_ahead = false;
    const std::string target = resolve_location(hop_url, location);
    curl_multi_remove_handle(multi.get(), easy.get());
    const auto parsed = parse_http_url(target);
    if (redirects >= kMaxRedirects || !parsed || !is_http_scheme(parsed->scheme)) {
      const std::string& at = redirects >= kMaxRedirects || target.empty() ? hop_url : target;
      const std::string why =
          redirects >= kMaxRedirects
              ? "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"
              : "redirect to an unusable location";
      redirect_error = TransportError{"error following redirect for url (" + at + ")",
                                      {{CauseKind::kRedirect, why}}};
      done = true;
      result = CURLE_TOO_MANY_REDIRECTS;
      return false;
    }
    ++redirects;
    // As every HTTP client does: a POST answered with 301, 302 or 303 goes
    // on as a GET without its body; 307 and 308 repeat it as it was.
    if (redirect_code == 301 || redirect_code == 302 || redirect_code == 303) {
      curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    }
    start_hop(target, *parsed);
    return true;
  }

  // Races `ready` (bounded by `deadline`) against the cancel handle.
  template <class Ready>
  WaitStatus race(Clock::time_point deadline, Ready ready) {
    for (;;) {
      progress();
      const bool cancel_first = coin_flip();
      if (cancel_first && cancel != nullptr && cancel->try_take()) return WaitStatus::kCancelled;
      if (auto outcome = ready()) return *outcome;
      const auto now = Clock::now();
      if (now >= deadline) return WaitStatus::kTimedOut;
      if (!cancel_first && cancel != nullptr && cancel->try_take()) return WaitStatus::kCancelled;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)),
                      nullptr);
    }
  }

  TransportError transfer_error(bool after_head) const {
    std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
    if (after_head) {
      return {
          "error decoding response body",
          {{CauseKind::kBody, "error reading a body from connection"}, {CauseKind::kIo, detail}}};
    }
    if (redirect_error) return *redirect_error;
    TransportError e{"error sending request for url (" + display_url + ")", {}};
    // What libcurl says of a refused certificate, and of a proxy that could
    // not be reached (it names the proxy's address), is what the user must
    // know: it follows the URL in the one line.
    const bool proxy_failed =
        hop_proxied && (result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_CONNECT);
    if (is_tls_code(result) || proxy_failed) e.description += ": " + detail;
    // A proxy that answers CONNECT with an error status refused the tunnel:
    // the connection to the server could not be established either.
    long tunnel_status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    const bool tunnel_refused = tunnel_status != 0 && (tunnel_status < 200 || tunnel_status > 299);
    if (is_connect_code(result) || tunnel_refused) {
      e.causes.push_back({CauseKind::kConnect, "client error (Connect)"});
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      e.causes.push_back({CauseKind::kTimeout, "operation timed out"});
    }
    e.causes.push_back({CauseKind::kIo, detail});
    return e;
  }
};

HttpExchange::HttpExchange(const HttpClient& client, HttpRequest request, CancelHandle* cancel)
    : impl_(std::make_unique<Impl>(client)) {
  Impl& m = *impl_;
  m.cancel = cancel;
  m.request = std::move(request);
  m.request.url = percent_encode_after_authority(m.request.url);
  const auto url = parse_http_url(m.request.url);
  if (!url || !is_http_scheme(url->scheme)) {
    m.early_error = TransportError{
        url ? "builder error for url (" + url->display + ")" : std::string("builder error"),
        {{CauseKind::kBuilder, "URL non valido o schema non supportato"}}};
    return;
  }
  m.display_url = url->display;
  for (const auto& [name, value] : m.request.headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) {
      m.early_error = TransportError{"builder error for url (" + m.display_url + ")",
                                     {{CauseKind::kBuilder, "invalid HTTP header value"}}};
      return;
    }
  }
  m.easy.reset(curl_easy_init());
  m.multi.reset(curl_multi_init());
  if (!m.easy || !m.multi) {
    m.early_error = TransportError{"builder error for url (" + m.display_url + ")",
                                   {{CauseKind::kBuilder, "curl could not be initialised"}}};
    return;
  }
  CURL* e = m.easy.get();
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed hop by hop, see start_hop
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl's default connect limit (300 s) must not apply: the caller bounds every wait.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 1000L * 60 * 60 * 24 * 365);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // Only what the environment names replaces libcurl's compiled-in roots; a
  // company proxy's own CA serves both for the proxy and behind it.
  const TrustChoice trust = client.trust();
  if (!trust.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, trust.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, trust.ca_file.c_str());
  }
  if (!trust.ca_dir.empty()) {
    curl_easy_setopt(e, CURLOPT_CAPATH, trust.ca_dir.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, trust.ca_dir.c_str());
  }
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m.error_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &m);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &m);

  append_header(m.headers, "Accept: */*");
  append_header(m.headers_without_key, "Accept: */*");
  for (const auto& [name, value] : m.request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    append_header(m.headers, line.c_str());
    if (!is_credential_header(name)) append_header(m.headers_without_key, line.c_str());
  }
  // No "Expect: 100-continue" round trip for large bodies.
  append_header(m.headers, "Expect:");
  append_header(m.headers_without_key, "Expect:");
  if (m.request.method == "POST") {
    if (!m.request.body) m.request.body.emplace();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, m.request.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(m.request.body->size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  m.origin = *url;
  m.start_hop(m.request.url, *url);
  m.wake->multi = m.multi.get();
  if (cancel != nullptr) {
    cancel->set_waker([wake = m.wake] { wake->wake(); });
  }
}

HttpExchange::~HttpExchange() {
  Impl& m = *impl_;
  if (m.cancel != nullptr && m.multi) m.cancel->set_waker({});
  {
    std::lock_guard<std::mutex> lock(m.wake->mu);
    m.wake->multi = nullptr;
  }
  if (m.multi && m.easy) curl_multi_remove_handle(m.multi.get(), m.easy.get());
}

WaitStatus HttpExchange::wait_head(Clock::time_point deadline) {
  Impl& m = *impl_;
  if (m.early_error) {
    error_ = *m.early_error;
    // The failure is ready at once; the race still decides against a stored cancel.
    if (coin_flip() && m.cancel != nullptr && m.cancel->try_take()) return WaitStatus::kCancelled;
    return WaitStatus::kFailed;
  }
  return m.race(deadline, [&]() -> std::optional<WaitStatus> {
    if (m.head_done) {
      long code = 0;
      curl_easy_getinfo(m.easy.get(), CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<std::uint16_t>(code != 0 ? code : m.head_code);
      return WaitStatus::kReady;
    }
    if (m.done) {
      error_ = m.transfer_error(false);
      return WaitStatus::kFailed;
    }
    return std::nullopt;
  });
}

WaitStatus HttpExchange::next_chunk(Clock::time_point deadline, std::string& chunk) {
  Impl& m = *impl_;
  return m.race(deadline, [&]() -> std::optional<WaitStatus> {
    if (!m.pending.empty()) {
      chunk.swap(m.pending);
      m.pending.clear();
      if (m.paused) {
        m.paused = false;
        curl_easy_pause(m.easy.get(), CURLPAUSE_CONT);
      }
      return WaitStatus::kReady;
    }
    if (m.done) {
      if (m.result == CURLE_OK) return WaitStatus::kEnd;
      error_ = m.transfer_error(true);
      return WaitStatus::kFailed;
    }
    return std::nullopt;
  });
}

BodyRead read_body(HttpExchange& exchange, std::size_t cap,
                   const std::function<Clock::time_point()>& next_deadline) {
  BodyRead out{WaitStatus::kEnd, {}};
  std::string chunk;
  while (out.bytes.size() < cap) {
    chunk.clear();
    const WaitStatus status = exchange.next_chunk(next_deadline(), chunk);
    if (status == WaitStatus::kEnd) break;
    if (status != WaitStatus::kReady) {
      out.status = status;
      return out;
    }
    out.bytes.append(chunk, 0, std::min(chunk.size(), cap - out.bytes.size()));
  }
  return out;
}

}  // namespace vellora
