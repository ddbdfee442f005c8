#include "commands/dispatcher.h"

#include <array>
#include <iterator>
#include <utility>

namespace vellora {
namespace {

struct CommandRow {
  std::string_view name;
  CommandFn fn;
};

constexpr CommandRow kCommands[] = {
    {"get_app_info", cmd_get_app_info},
    {"get_catalog", cmd_get_catalog},
    {"load_settings", cmd_load_settings},
    {"save_settings", cmd_save_settings},
    {"load_categories", cmd_load_categories},
    {"save_categories", cmd_save_categories},
    {"default_categories", cmd_default_categories},
    {"load_phrases", cmd_load_phrases},
    {"save_phrases", cmd_save_phrases},
    {"load_history", cmd_load_history},
    {"save_history_entry", cmd_save_history_entry},
    {"delete_history_entry", cmd_delete_history_entry},
    {"clear_history", cmd_clear_history},
    {"cancel_request", cmd_cancel_request},
    {"export_text_file", cmd_export_text_file},
    {"format_text", cmd_format_text},
    {"list_models", cmd_list_models},
};

constexpr auto kCommandNames = [] {
  std::array<std::string_view, std::size(kCommands)> names{};
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> command_names() {
  return kCommandNames;
}

CommandFn find_command(std::string_view name) {
  for (const auto& row : kCommands)
    if (row.name == name) return row.fn;
  return nullptr;
}

bool dispatch_command(CommandCall& call, const CommandEnv& env) {
  CommandFn fn = find_command(call.name);
  if (fn == nullptr) return false;
  fn(std::move(call), env);
  return true;
}

Result<std::shared_ptr<AppShared>> shared_state(const CommandEnv& env) {
  auto shared = env.state.get<AppShared>();
  if (!shared) return fail("application state not registered");
  return shared;
}

}  // namespace vellora
