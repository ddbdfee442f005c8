/*
 * Checks the helpers that build the page's JavaScript: each packed script comes out whole with no
 * placeholder left, the bridge script carries the core constants from run_bounds, text becomes a
 * quoted script literal, and placeholders are filled in one pass.
 */
#include "shell/page_script.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/run_bounds.h"

namespace vellora::shell {
namespace {

TEST(PageScript, EveryPackedScriptIsFilledWhole) {
  // Requiring at least three scripts keeps an empty table from passing the loop without checking
  // anything.
  ASSERT_GE(shell_scripts().size(), 3u);
  for (const AssetRow& row : shell_scripts()) {
    SCOPED_TRACE(row.key);
    const std::string js = shell_script(row.key);
    EXPECT_FALSE(js.empty());
    EXPECT_EQ(js.find('@'), std::string::npos);
  }
}

TEST(PageScript, BridgeCarriesTheCoreConstants) {
  const std::string js = bridge_page_script();
  // The trailing comma pins the whole number, so a value of 30 cannot pass by matching the start
  // of 300.
  EXPECT_NE(js.find("timeoutMinSecs: " + std::to_string(kTimeoutMinSecs) + ","), std::string::npos);
  EXPECT_NE(js.find("timeoutMaxSecs: " + std::to_string(kTimeoutMaxSecs) + ","), std::string::npos);
  EXPECT_NE(js.find("timeoutDefaultSecs: " + std::to_string(kTimeoutDefaultSecs) + ","),
            std::string::npos);
  EXPECT_NE(js.find(std::string("cancelledText: '") + kCancelledText + "'"), std::string::npos);
  EXPECT_NE(js.find(std::string("messageHandlers['") + kMessageHandlerName + "']"),
            std::string::npos);
}

TEST(PageScript, StringLiterals) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {"plain", "vellora", "'vellora'"},      {"empty", "", "''"},
      {"quote", "l'AI", R"('l\'AI')"},        {"backslash", R"(a\b)", R"('a\\b')"},
      {"line feed", "a\nb", R"('a\u000ab')"}, {"non-ASCII kept", "è", "'è'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(js_string_literal(row.input), row.expected);
  }
}

TEST(PageScript, PlaceholdersFilled) {
  struct Row {
    const char* name;
    std::string script;
    std::string expected;
  };
  // Only a name in single quotes, such as '@A@', is replaced, quotes and all; a name with no value
  // or no quotes stays, and a value that itself holds '@C@' is not scanned again.
  const Row rows[] = {
      {"every occurrence", "f('@A@', '@A@')", "f(1, 1)"},
      {"unknown name stays", "f('@B@')", "f('@B@')"},
      {"unquoted name stays", "f(@A@)", "f(@A@)"},
      {"a value holding the placeholder is not filled again", "'@C@'", "'@C@'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fill_placeholders(row.script, {{"A", "1"}, {"C", "'@C@'"}}), row.expected);
  }
}

}  // namespace
}  // namespace vellora::shell
