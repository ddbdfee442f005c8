/*
 * Tests the command table and the helpers every command handler uses: lookup by name through
 * find_command and command_names, how dispatch_command treats unknown names and a missing shared
 * state, the one-shot ReplySink, and the CommandArgs readers for text and channel arguments. Each
 * test builds a CommandCall whose ReplySink writes the reply into a std::optional, so a test can
 * tell "no reply yet" apart from a reply. The state check answers before dispatch_command returns,
 * which is why the second test can read the answer straight away.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "commands/command_args.h"
#include "unit/commands/store_fixture.h"

namespace vellora {
namespace {

using testing::Answer;
using NoTasks = testing::InlineTasks;

// Checks the table in both directions. Every listed name must resolve, and command_names must hold
// as many names as the list, each of which also resolves. Adding or removing a command therefore
// means updating this list.
TEST(DispatcherTest, HandlesExactlyTheSeventeenNames) {
  const char* names[] = {"get_app_info",       "get_catalog",        "load_settings",
                         "save_settings",      "load_categories",    "save_categories",
                         "default_categories", "load_phrases",       "save_phrases",
                         "load_history",       "save_history_entry", "delete_history_entry",
                         "clear_history",      "cancel_request",     "export_text_file",
                         "format_text",        "list_models"};
  for (const char* name : names)
    EXPECT_NE(find_command(name), nullptr) << name;
  // std::size(names) is 17. With equal counts and lookups that succeed both ways, the table and
  // this list stay in step.
  EXPECT_EQ(command_names().size(), std::size(names));
  for (std::string_view name : command_names())
    EXPECT_NE(find_command(name), nullptr) << name;

  // These are near misses of a real name. Lookup must be exact and case-sensitive, with no
  // trimming and no prefix match. A plug-in style name is not routed here either.
  struct Row {
    const char* name;
    std::string command;
  } rows[] = {{"upper case", "Load_history"},
              {"trailing blank", "load_history "},
              {"leading blank", " load_history"},
              {"prefix", "load_"},
              {"empty", ""},
              {"plug-in", "plugin:dialog|message"}};
  ManagedState state;
  NoTasks tasks;
  CommandEnv env{state, tasks};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<Answer> answer;
    CommandCall call{row.command, "{}", ReplySink([&](bool ok, std::string p) {
                       answer = Answer{ok, std::move(p)};
                     }),
                     nullptr};
    // An unknown name is not handled: dispatch_command returns false and leaves the sink
    // untouched, so the caller must answer it.
    EXPECT_FALSE(dispatch_command(call, env));
    EXPECT_FALSE(answer.has_value());  // left for the shell to answer
    // The caller builds the answer with command_not_found_text. For the empty name, the payload
    // becomes "command  not found", with two spaces.
    call.reply.error(command_not_found_text(row.command));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->payload, "command " + row.command + " not found");
  }
}

// A default ManagedState holds nothing. Every command that reads shared state must therefore
// answer the error itself rather than return false.
TEST(DispatcherTest, CommandsThatNeedTheStateSayWhenItIsMissing) {
  // These four read no shared state.
  const std::string_view stateless[] = {"get_catalog", "default_categories", "export_text_file",
                                        "list_models"};
  ManagedState state;
  NoTasks tasks;
  CommandEnv env{state, tasks};
  // Walking command_names keeps this check in step with the table. A new command either reports
  // the missing state or must join the stateless list above.
  for (std::string_view name : command_names()) {
    if (std::find(std::begin(stateless), std::end(stateless), name) != std::end(stateless))
      continue;
    SCOPED_TRACE(std::string(name));
    std::optional<Answer> answer;
    CommandCall call{std::string(name), "{}", ReplySink([&](bool ok, std::string p) {
                       answer = Answer{ok, std::move(p)};
                     }),
                     nullptr};
    // The command is handled, and the error is already in the sink when dispatch_command returns,
    // so no task needs to run first.
    ASSERT_TRUE(dispatch_command(call, env));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, "application state not registered");
  }
}

// A ReplySink forwards only its first answer, so the later error is dropped. A sink destroyed
// without answering sends an error carrying kReplyDroppedText itself.
TEST(ReplySinkTest, AnswersOnceAndADroppedSinkRejects) {
  int calls = 0;
  Answer last;
  {
    ReplySink sink([&](bool ok, std::string p) {
      ++calls;
      last = {ok, std::move(p)};
    });
    sink.ok("null");
    sink.error("ignored");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last.ok);
  {
    ReplySink dropped([&](bool ok, std::string p) {
      ++calls;
      last = {ok, std::move(p)};
    });
    // After the move, only the sink called moved still holds the callback. Only its destruction
    // reports the drop, so calls rises by exactly one.
    ReplySink moved = std::move(dropped);
  }
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.payload, kReplyDroppedText);
}

TEST(CommandArgsTest, ReadersNameKeyCommandAndProblem) {
  // Every error names the key and the command, then the problem. A missing key, a non-object and
  // text that is not JSON all read as a missing field. A lone surrogate half is replaced by the
  // bytes shown in the expected value rather than failing the read.
  struct Row {
    const char* name;
    const char* args;
    const char* key;
    std::optional<std::string> value;  // nullopt: an error is expected
    const char* error;
  } rows[] = {
      {"present", R"({"id":"abc"})", "id", "abc", ""},
      {"extra members ignored", R"({"x":1,"id":"abc","y":null})", "id", "abc", ""},
      {"missing", R"({"other":"x"})", "id", std::nullopt,
       "invalid args `id` for command `cmd`: missing field `id`"},
      {"not an object", R"(["id"])", "id", std::nullopt,
       "invalid args `id` for command `cmd`: missing field `id`"},
      {"not JSON", "nonsense", "id", std::nullopt,
       "invalid args `id` for command `cmd`: missing field `id`"},
      {"number", R"({"id":5})", "id", std::nullopt,
       "invalid args `id` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"null", R"({"id":null})", "id", std::nullopt,
       "invalid args `id` for command `cmd`: invalid type: null, expected a string"},
      {"object", R"({"id":{}})", "id", std::nullopt,
       "invalid args `id` for command `cmd`: invalid type: map, expected a string"},
      {"lone high surrogate", R"({"category":"c","id":"A\ud83d coda"})", "id", "A\xEF\xBF\xBD coda",
       ""},
      {"lone low surrogate", R"({"id":"\ude00x"})", "id", "\xEF\xBF\xBDx", ""},
      {"two high surrogates, then a low one", R"({"id":"\ud83d\ud83d\ude00"})", "id",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80", ""},
      {"high surrogate at the end of the text", R"({"id":"x\uD83D"})", "id", "x\xEF\xBF\xBD", ""},
      {"escaped backslash before u", R"({"id":"\\ud83d"})", "id", "\\ud83d", ""},
      {"lone surrogate in a member not read", R"({"x":"\udead","id":"abc"})", "id", "abc", ""},
      {"integer beyond 64 bits in a member not read",
       R"({"n":123456789012345678901234567890,"id":"abc"})", "id", "abc", ""},
      {"1e999 in a member not read", R"({"n":[1e999,-1e999],"id":"abc"})", "id", "abc", ""},
      {"integer beyond 64 bits where the text belongs", R"({"id":123456789012345678901234567890})",
       "id", std::nullopt,
       "invalid args `id` for command `cmd`: invalid type: floating point, expected a string"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // "cmd" only appears in the error texts; row.args is parsed as the whole argument object.
    CommandArgs args("cmd", row.args);
    // Members that are not read are skipped whatever they hold, even lone surrogates and numbers
    // past 64 bits or the double range. An integer too large for 64 bits in the member that is
    // read is reported as floating point.
    auto got = args.text(row.key);
    if (row.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *row.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), row.error);
    }
  }
}

// A value of the form "__CHANNEL__:<id>" becomes a channel whose send posts the JSON to the poster
// with that numeric id, 42 here. An id that is not a number is refused.
TEST(CommandArgsTest, ChannelArgumentPostsToItsId) {
  std::vector<std::pair<std::uint64_t, std::string>> posted;
  // The third argument is the poster that every channel send goes through. It receives the id and
  // the JSON text.
  CommandArgs args("format_text", R"({"onEvent":"__CHANNEL__:42","bad":"__CHANNEL__:x"})",
                   [&](std::uint64_t id, std::string json) { posted.emplace_back(id, json); });
  auto channel = args.channel("onEvent");
  ASSERT_TRUE(channel.has_value()) << channel.error();
  channel->send(R"({"type":"delta","text":"a"})");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, 42u);
  EXPECT_FALSE(args.channel("bad").has_value());
}

}  // namespace
}  // namespace vellora
