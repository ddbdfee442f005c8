// The single entry of every page call that is not a plug-in command.
#pragma once

#include <span>
#include <string_view>

#include "commands/commands.h"

namespace vellora {

// Handles the names of command_names() (exact, case-sensitive) and answers the call, or
// starts its task. Any other name: returns false and leaves the call unanswered
// (the shell then answers with command_not_found_text).
[[nodiscard]] bool dispatch_command(CommandCall& call, const CommandEnv& env);

// The names dispatch_command handles, in table order.
std::span<const std::string_view> command_names();

// Whether the command of that name reads or writes a file in its own body.
// Those that do not (a cancel, starting a run, the catalogue) need never wait
// behind those that do; unknown names do not.
bool does_file_work(std::string_view name);

// The command of that exact name, or nullptr.
CommandFn find_command(std::string_view name);

}  // namespace vellora
