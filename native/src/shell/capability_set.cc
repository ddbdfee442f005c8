/*
 * Reads the capability JSON into window labels, granted command names and one opener scope. It
 * then answers two questions: whether a window's page may call a plug-in command, and whether an
 * address may be handed to the opener. A window may call a command only when its label is listed
 * and the command is granted. An address passes only when it is printable ASCII, parses with a
 * non-empty host and no user info, and its scheme and host match some allow pattern and no deny
 * pattern.
 */
#include "shell/capability_set.h"

#include <gio/gio.h>
#include <glib.h>
#include <simdjson.h>

#include <algorithm>

#include "shell/glib_ref.h"

namespace vellora::shell {
namespace {

bool is_loopback_host(std::string_view host) {
  // "localhost" is compared case-insensitively and must be the whole host. Any other host must
  // parse as an IP literal, so names other than localhost never count as loopback.
  if (host.size() == 9 && g_ascii_strncasecmp(host.data(), "localhost", 9) == 0) return true;
  std::string text(host);
  // inet_pton rules: only canonical dotted quads and IPv6 forms, so "127.1" or
  // "0x7f.0.0.1" (which some resolvers accept) do not pass.
  const auto address = adopt(g_inet_address_new_from_string(text.c_str()));
  return address && g_inet_address_get_is_loopback(address.get());
}

bool matches(const UrlPattern& p, std::string_view scheme, std::string_view host) {
  // The caller passes a lowercased scheme. The pattern's scheme is compared exactly as the JSON
  // wrote it. A pattern without loopback_only matches any host.
  if (p.scheme != scheme) return false;
  return !p.loopback_only || is_loopback_host(host);
}

Result<std::vector<UrlPattern>> parse_patterns(simdjson::dom::element list) {
  std::vector<UrlPattern> out;
  simdjson::dom::array items;
  if (list.get_array().get(items)) return fail("scope patterns must be a list");
  for (auto item : items) {
    std::string_view scheme, host;
    if (item["scheme"].get_string().get(scheme) || item["host"].get_string().get(host))
      return fail("a scope pattern needs a scheme and a host");
    // One bad item fails the whole list; no partial list is kept.
    if (host != "*" && host != "loopback") return fail("a scope host is \"*\" or \"loopback\"");
    out.push_back({std::string(scheme), host == "loopback"});
  }
  return out;
}

}  // namespace

Result<std::string> OpenUrlScope::admit(std::string_view url) const {
  const std::string text(url);
  const std::string refused = "url not allowed by the opener scope: " + text;
  // A page hands over serialized addresses (URL.href): plain printable ASCII.
  // Anything else is refused rather than left to two parsers to read alike.
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
    return fail(refused);
  GErrorOut error;
  const auto owned =
      adopt<g_uri_unref>(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, error.out()));
  if (owned == nullptr) return fail(refused);
  GUri* uri = owned.get();
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // Addresses without a host, such as "mailto:x", are refused here.
  if (g_uri_get_userinfo(uri) != nullptr || host == nullptr || host[0] == '\0')
    return fail(refused);
  std::string lower_scheme(scheme);
  std::transform(lower_scheme.begin(), lower_scheme.end(), lower_scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  auto hit = [&](const UrlPattern& p) { return matches(p, lower_scheme, host); };
  // At least one allow pattern must match and no deny pattern may. An empty allow list, as in a
  // default scope, refuses every address.
  if (std::none_of(allow_.begin(), allow_.end(), hit) ||
      std::any_of(deny_.begin(), deny_.end(), hit))
    return fail(refused);
  // The returned text is the parsed form re-serialized, not the caller's input.
  return std::string(GChars(g_uri_to_string(uri)).get());
}

bool CapabilitySet::allows(std::string_view window, std::string_view command) const {
  // Both the window label and the command must match exactly.
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) return false;
  return granted_.find(command) != granted_.end();
}

std::string not_allowed_text(std::string_view command) {
  return "command " + std::string(command) + " not allowed by the capability set";
}

Result<CapabilitySet> parse_capability_set(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json.data(), json.size()).get(root)) return fail("capability set is not JSON");
  std::vector<std::string> windows;
  simdjson::dom::array list;
  // The top level must hold a "windows" array of strings and a "grants" array.
  if (root["windows"].get_array().get(list)) return fail("capability set names no window");
  for (auto w : list) {
    std::string_view name;
    if (w.get_string().get(name)) return fail("a window label must be a text");
    windows.emplace_back(name);
  }
  CommandSet granted;
  OpenUrlScope scope;
  if (root["grants"].get_array().get(list)) return fail("capability set grants nothing");
  for (auto grant : list) {
    std::string_view command;
    if (grant["command"].get_string().get(command)) return fail("a grant needs a command");
    granted.emplace(command);
    simdjson::dom::element scope_json;
    // A grant may carry a scope. The set keeps only one, so a later grant's scope replaces an
    // earlier one.
    if (grant["scope"].get(scope_json) == simdjson::SUCCESS) {
      simdjson::dom::element allow_json, deny_json;
      // Both lists must be present, though either may be empty.
      if (scope_json["allow"].get(allow_json) || scope_json["deny"].get(deny_json))
        return fail("a scope needs allow and deny lists");
      auto allow = parse_patterns(allow_json);
      if (!allow) return fail(allow.error());
      auto deny = parse_patterns(deny_json);
      if (!deny) return fail(deny.error());
      scope = OpenUrlScope(std::move(*allow), std::move(*deny));
    }
  }
  return CapabilitySet(std::move(windows), std::move(granted), std::move(scope));
}

}  // namespace vellora::shell
