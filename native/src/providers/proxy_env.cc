#include "providers/proxy_env.h"

#include <cstdlib>

namespace vellora {
namespace {

std::optional<std::string> first_of(const EnvLookup& env, const char* upper, const char* lower) {
  if (auto v = env(upper)) return v;
  return env(lower);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

ProxyChoice proxy_from_env(std::string_view scheme, const EnvLookup& env) {
  ProxyChoice choice;
  std::optional<std::string> proxy;
  if (scheme == "https") {
    proxy = first_of(env, "HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http" && !env("REQUEST_METHOD")) {
    proxy = first_of(env, "HTTP_PROXY", "http_proxy");
  }
  if (!proxy) proxy = first_of(env, "ALL_PROXY", "all_proxy");
  if (proxy) choice.proxy = *proxy;
  if (auto no = first_of(env, "NO_PROXY", "no_proxy")) choice.no_proxy = *no;
  return choice;
}

}  // namespace vellora
