#include "shell/capability_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "shell/manifest.h"
#include "shell/plugin_commands.h"

namespace vellora::shell {
namespace {

const CapabilitySet& granted() {
  static const AppManifest manifest = *assemble_manifest();
  return manifest.capabilities;
}

TEST(CapabilitySet, GrantsOnlyWhatThePageUses) {
  struct Row {
    const char* command;
    bool allowed;
  };
  const Row rows[] = {
      {"plugin:dialog|message", true},
      {"plugin:dialog|save", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:clipboard-manager|read_text", true},
      {"plugin:opener|open_url", true},
      {"plugin:dialog|open", false},
      {"plugin:opener|open_path", false},
      {"plugin:opener|reveal_item_in_dir", false},
      {"plugin:clipboard-manager|write_image", false},
      {"plugin:clipboard-manager|clear", false},
      {"plugin:window|close", false},
      {"plugin:window|set_title", false},
      {"plugin:dialog|MESSAGE", false},
      {"plugin:dialog|message ", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(granted().allows("main", row.command), row.allowed);
    EXPECT_FALSE(granted().allows("other", row.command));
  }
  EXPECT_EQ(granted().granted().size(), 5u);
  EXPECT_EQ(not_allowed_text("plugin:dialog|open"),
            "command plugin:dialog|open not allowed by the capability set");
}

TEST(CapabilitySet, GrantsOnlyCommandsThePlugInsName) {
  for (const auto& command : granted().granted()) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(std::any_of(std::begin(kPluginCommandNames), std::end(kPluginCommandNames),
                            [&](const PluginCommandName& known) { return known.name == command; }));
  }
}

TEST(OpenUrlScope, HttpsAnywhereAndHttpOnlyOnLoopback) {
  struct Row {
    const char* name;
    const char* url;
    bool admitted;
  };
  const Row rows[] = {
      {"https", "https://example.org/path?q=1#frag", true},
      {"https with port", "https://example.org:8443/", true},
      {"https on loopback", "https://localhost/", true},
      {"upper-case scheme", "HTTPS://example.org/", true},
      {"http localhost", "http://localhost/", true},
      {"http localhost with port", "http://localhost:11434/api", true},
      {"http LOCALHOST", "http://LOCALHOST:80/", true},
      {"http 127.0.0.1", "http://127.0.0.1/", true},
      {"http 127.x.y.z with port", "http://127.45.6.7:9000/x", true},
      {"http ::1", "http://[::1]:8080/", true},
      {"http remote host", "http://example.com/", false},
      {"http private address", "http://192.168.1.1/", false},
      {"http 0.0.0.0", "http://0.0.0.0/", false},
      {"http short loopback form", "http://127.1/", false},
      {"http hex loopback form", "http://0x7f.0.0.1/", false},
      {"http loopback as a subdomain", "http://127.0.0.1.example.com/", false},
      {"http localhost as a subdomain", "http://localhost.example.com/", false},
      {"http user info", "http://user@localhost/", false},
      {"https user info", "https://user:secret@example.org/", false},
      {"user info dressing up a host", "https://example.org@evil.example/", false},
      {"mailto", "mailto:someone@example.com", false},
      {"tel", "tel:+390612345678", false},
      {"file address", "file:///etc/hostname", false},
      {"file path", "/etc/hostname", false},
      {"relative", "example.org", false},
      {"javascript", "javascript:alert(1)", false},
      {"ftp", "ftp://example.org/", false},
      {"empty", "", false},
      {"https without host", "https:///path", false},
      {"spaces", "https://exa mple.org/", false},
      {"an accent as written", "https://it.wikipedia.org/wiki/Citt\u00e0", false},
      {"an accent as the page hands it over", "https://it.wikipedia.org/wiki/Citt%C3%A0", true},
      {"a blank as the page hands it over", "http://127.0.0.1:8080/a%20b", true},
      {"an accented host as the page hands it over", "https://xn--citt-3na.example/x", true},
  };
  const OpenUrlScope& scope = granted().open_url_scope();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto admitted = scope.admit(row.url);
    EXPECT_EQ(admitted.has_value(), row.admitted) << (admitted ? *admitted : admitted.error());
    if (!admitted) {
      EXPECT_NE(admitted.error().find(row.url), std::string::npos);
    }
  }
}

// The page escapes what the browser would (new URL(href).href): the handler
// gets that address as it came, escapes and all.
TEST(OpenUrlScope, HandsOnAnEscapedAddressAsItCame) {
  for (const char* url :
       {"https://it.wikipedia.org/wiki/Citt%C3%A0", "http://localhost:8080/a%20b?q=x%20y",
        "https://xn--citt-3na.example/x"}) {
    SCOPED_TRACE(url);
    auto admitted = granted().open_url_scope().admit(url);
    ASSERT_TRUE(admitted) << admitted.error();
    EXPECT_EQ(*admitted, url);
  }
}

TEST(OpenUrlScope, DenyListWinsOverAllowList) {
  const OpenUrlScope scope({{"https", false}, {"http", true}}, {{"http", true}});
  EXPECT_TRUE(scope.admit("https://example.org/"));
  EXPECT_FALSE(scope.admit("http://localhost/"));
}

TEST(CapabilitySet, MalformedConfigurationIsRefused) {
  const char* rows[] = {
      "",
      "[]",
      R"({"grants": []})",
      R"({"windows": ["main"]})",
      R"({"windows": ["main"], "grants": [{"scope": {}}]})",
      R"({"windows": ["main"], "grants": [{"command": "x", "scope": {"allow": [{"scheme": "https", "host": "any"}], "deny": []}}]})",
  };
  for (const char* json : rows) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(parse_capability_set(json));
  }
}

}  // namespace
}  // namespace vellora::shell
