// The front-end commands, named in the dispatcher's table. Each takes the
// whole call and answers it exactly once; an inline command follows the fixed
// order: shared state, arguments in their order, lock, work, release, reply.
//
// The store lock (AppShared::store_lock) is taken here, in the commands, and
// nowhere below: the record functions of lib/ and the run of providers/
// expect their caller to hold it. format_text takes it in its task, once the
// run is registered, to read the run's settings.
#pragma once

#include <memory>

#include "base/result.h"
#include "commands/command_call.h"
#include "lib/app_shared.h"
#include "lib/managed_state.h"
#include "lib/task_runner.h"

namespace vellora {

struct CommandEnv {
  const ManagedState& state;
  TaskRunner& tasks;
};

// The registered AppShared, or the shell's missing-state error.
Result<std::shared_ptr<AppShared>> shared_state(const CommandEnv& env);

using CommandFn = void (*)(CommandCall&& call, const CommandEnv& env);

void cmd_get_app_info(CommandCall&& call, const CommandEnv& env);
void cmd_get_catalog(CommandCall&& call, const CommandEnv& env);
void cmd_load_settings(CommandCall&& call, const CommandEnv& env);
void cmd_save_settings(CommandCall&& call, const CommandEnv& env);
void cmd_load_categories(CommandCall&& call, const CommandEnv& env);
void cmd_save_categories(CommandCall&& call, const CommandEnv& env);
void cmd_default_categories(CommandCall&& call, const CommandEnv& env);
void cmd_load_phrases(CommandCall&& call, const CommandEnv& env);
void cmd_save_phrases(CommandCall&& call, const CommandEnv& env);
void cmd_load_history(CommandCall&& call, const CommandEnv& env);
void cmd_save_history_entry(CommandCall&& call, const CommandEnv& env);
void cmd_delete_history_entry(CommandCall&& call, const CommandEnv& env);
void cmd_clear_history(CommandCall&& call, const CommandEnv& env);
void cmd_cancel_request(CommandCall&& call, const CommandEnv& env);
void cmd_export_text_file(CommandCall&& call, const CommandEnv& env);
// These two move the call into a task on env.tasks and return at once.
void cmd_format_text(CommandCall&& call, const CommandEnv& env);
void cmd_list_models(CommandCall&& call, const CommandEnv& env);

}  // namespace vellora
