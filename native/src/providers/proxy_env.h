// Proxy choice from the environment. libcurl alone ignores the upper-case
// "HTTP_PROXY", so the client resolves the proxy itself and hands curl the
// result explicitly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // curl's CURLOPT_NOPROXY list; empty: none
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; unset and empty variables both read as absent.
std::optional<std::string> process_env(const char* name);

// Whether `host` (as a URL holds it: an IPv6 address in brackets) is this
// computer: "localhost", an address of 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// For a URL of `scheme` ("http" or "https") on `host`: no proxy at all for a
// loopback host, whatever the environment says (a local service such as
// Ollama keeps the user's text on the computer); otherwise "HTTPS_PROXY" else
// "https_proxy" for https, "HTTP_PROXY" else "http_proxy" for http (neither
// when "REQUEST_METHOD" is set, where a CGI request could inject "Proxy:"),
// and else "ALL_PROXY" or "all_proxy"; "NO_PROXY" else "no_proxy" excludes
// hosts.
ProxyChoice proxy_from_env(std::string_view scheme, std::string_view host,
                           const EnvLookup& env = process_env);

}  // namespace vellora
