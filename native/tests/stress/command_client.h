// Calls the core the way the shell does, through dispatch_command, for tests
// that drive whole commands rather than their parts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "lib/app_shared.h"
#include "lib/managed_state.h"
#include "lib/task_runner.h"

namespace vellora::stress {

struct Reply {
  bool ok = false;
  std::string payload;  // the JSON reply, or the error text
};

// A core with its shared state registered for `data_dir` (the shell's setup
// hook resolves the directory itself; tests inject theirs).
class CoreUnderTest {
 public:
  explicit CoreUnderTest(const std::filesystem::path& data_dir);

  // Runs an inline command and returns its answer; a command that does not
  // answer within the call is reported as an error reply.
  Reply call(const std::string& name, const std::string& args_json = "{}");

  CommandEnv env() { return CommandEnv{state_, tasks_}; }
  ThreadTaskRunner& tasks() { return tasks_; }
  std::shared_ptr<AppShared> shared() const { return state_.get<AppShared>(); }

 private:
  ManagedState state_;
  ThreadTaskRunner tasks_;
};

// A JSON string literal of `text`, for building argument objects.
std::string json_quote(const std::string& text);

}  // namespace vellora::stress
