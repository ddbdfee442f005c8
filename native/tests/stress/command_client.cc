/*
 * Runs core commands synchronously for tests. call wraps the name and JSON arguments in a
 * CommandCall whose reply sink records the answer, then dispatches it with this core's
 * environment. An unknown command, or one that has not answered by return, becomes an error reply.
 */
#include "command_client.h"

#include <optional>

#include "commands/dispatcher.h"
#include "lib/json_writer.h"

namespace vellora::stress {

CoreUnderTest::CoreUnderTest(const std::filesystem::path& data_dir) {
  state_.manage(std::make_shared<AppShared>(data_dir));
}

Reply CoreUnderTest::call(const std::string& name, const std::string& args_json) {
  std::optional<Reply> answer;
  CommandCall command{name, args_json, ReplySink([&](bool ok, std::string payload) {
                        answer = Reply{ok, std::move(payload)};
                      }),
                      nullptr};
  CommandEnv command_env = env();
  if (!dispatch_command(command, command_env)) return Reply{false, command_not_found_text(name)};
  // Only a sink invoked before dispatch_command returns fills answer; commands that reply later
  // from a task land here.
  if (!answer) return Reply{false, "no inline answer from " + name};
  return *answer;
}

std::string json_quote(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace vellora::stress
