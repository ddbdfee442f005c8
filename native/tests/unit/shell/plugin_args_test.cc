/*
 * Checks how PluginArgs reads an optional text argument from the command's JSON: a missing key, a
 * null or a body that is not an object give no value, a text gives its value, and any other type
 * gives an error naming the argument and the command.
 */
#include "shell/plugin_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellora::shell {
namespace {

TEST(PluginArgsTest, OptionalTextsReadLikeTheCoreArguments) {
  struct Row {
    const char* name;
    std::string args;
    std::optional<std::string> value;  // when the read succeeds
    std::string error;                 // otherwise
  } rows[] = {
      {"absent", R"({"kind":"info"})", std::nullopt, ""},
      {"null", R"({"title":null})", std::nullopt, ""},
      {"a text", R"({"title":"Salva"})", "Salva", ""},
      {"the last of repeated keys", R"({"title":"a","title":"b"})", "b", ""},
      {"a lone surrogate", R"({"title":"x\ud83d"})", "x\xEF\xBF\xBD", ""},
      {"beside a number no double holds", R"({"n":1e400,"title":"t"})", "t", ""},
      {"not an object", R"(["title"])", std::nullopt, ""},
      {"a number", R"({"title":3})", std::nullopt,
       "invalid args `title` for command `plugin:dialog|message`: invalid type: integer `3`, "
       "expected a string"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PluginArgs args("plugin:dialog|message", row.args);
    // The result is either an error or an optional text; only a value of the wrong type makes it
    // an error.
    auto title = args.optional_text("title");
    if (!row.error.empty()) {
      ASSERT_FALSE(title);
      EXPECT_EQ(title.error(), row.error);
      continue;
    }
    // Reaching here means the row expects success, so the error is printed only if the read failed
    // anyway.
    ASSERT_TRUE(title) << title.error();
    EXPECT_EQ(*title, row.value);
    // element must agree with the read: a null counts as no element, just as a missing key does.
    EXPECT_EQ(args.element("title").has_value(), row.value.has_value());
  }
}

}  // namespace
}  // namespace vellora::shell
