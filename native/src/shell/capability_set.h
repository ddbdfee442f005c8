// The commands of the shell's plug-ins that a window's page may call, and the
// address scope of the opener. Read from the manifest at start-up, fixed after.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellora::shell {

// One address pattern: a scheme and either any host or the loopback host
// (localhost, 127.0.0.0/8, ::1), on any port.
struct UrlPattern {
  std::string scheme;
  bool loopback_only = false;
};

class OpenUrlScope {
 public:
  OpenUrlScope() = default;
  OpenUrlScope(std::vector<UrlPattern> allow, std::vector<UrlPattern> deny)
      : allow_(std::move(allow)), deny_(std::move(deny)) {}

  // The address to hand to the default handler (as parsed, so the handler sees
  // exactly what was checked), or the refusal. Addresses with user info are
  // always refused: they are a classic way to dress one host up as another.
  Result<std::string> admit(std::string_view url) const;

 private:
  std::vector<UrlPattern> allow_;
  std::vector<UrlPattern> deny_;
};

using CommandSet = std::set<std::string, std::less<>>;

class CapabilitySet {
 public:
  CapabilitySet() = default;
  CapabilitySet(std::vector<std::string> windows, CommandSet granted, OpenUrlScope scope)
      : windows_(std::move(windows)), granted_(std::move(granted)), scope_(std::move(scope)) {}

  bool allows(std::string_view window, std::string_view command) const;
  const OpenUrlScope& open_url_scope() const { return scope_; }
  const CommandSet& granted() const { return granted_; }

 private:
  std::vector<std::string> windows_;
  CommandSet granted_;
  OpenUrlScope scope_;
};

Result<CapabilitySet> parse_capability_set(std::string_view json);

// What the page's call receives when the set refuses a command.
std::string not_allowed_text(std::string_view command);

}  // namespace vellora::shell
