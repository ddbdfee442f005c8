/*
 * Chooses a connection's proxy from environment variables read through an injectable lookup.
 * Loopback hosts are recognised by name or by parsing the address, and skip every proxy variable.
 */
#include "providers/proxy_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vellora {
namespace {

// The upper-case name wins when it is set; the lower-case name is read only when it is absent.
std::optional<std::string> first_of(const EnvLookup& env, const char* upper, const char* lower) {
  if (auto v = env(upper)) return v;
  return env(lower);
}

// Compares two strings of equal length, ignoring ASCII case; each byte is cast to unsigned char
// before tolower.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // "localhost." is the same name
  if (iequals(host, "localhost")) return true;
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // Cutting at '%' drops an IPv6 zone such as "fe80::1%eth0". Text without brackets is tried only
  // as IPv4, so a bare "::1" is not loopback.
  const std::string text(host.substr(0, host.find('%')));  // no zone index
  if (bracketed) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.y.z reaches 127.x.y.z
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  in_addr v4{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

ProxyChoice proxy_from_env(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  ProxyChoice choice;
  if (is_loopback_host(host)) return choice;
  std::optional<std::string> proxy;
  if (scheme == "https") {
    proxy = first_of(env, "HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http" && !env("REQUEST_METHOD")) {
    proxy = first_of(env, "HTTP_PROXY", "http_proxy");
  }
  // ALL_PROXY is the fallback for every scheme. This includes http when REQUEST_METHOD blocks the
  // http variables.
  if (!proxy) proxy = first_of(env, "ALL_PROXY", "all_proxy");
  if (proxy) choice.proxy = *proxy;
  if (auto no = first_of(env, "NO_PROXY", "no_proxy")) choice.no_proxy = *no;
  return choice;
}

}  // namespace vellora
