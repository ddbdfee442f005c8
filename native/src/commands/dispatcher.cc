/*
 * Maps command names to handlers through one constant table that also marks which commands do file
 * work. Lookups scan the table linearly by exact name. dispatch_command moves the call into the
 * handler it finds, which must answer it, and returns false without touching the call when no row
 * matches. shared_state resolves the registered AppShared for the handlers.
 */
#include "commands/dispatcher.h"

#include <array>
#include <iterator>
#include <utility>

namespace vellora {
namespace {

// `file_work`: the body reads or writes a file (a record, an export) and may
// take a good part of a second over a long history.
struct CommandRow {
  std::string_view name;
  CommandFn fn;
  bool file_work;
};

constexpr CommandRow kCommands[] = {
    {"get_app_info", cmd_get_app_info, true},
    {"get_catalog", cmd_get_catalog, false},
    {"load_settings", cmd_load_settings, true},
    {"save_settings", cmd_save_settings, true},
    {"load_categories", cmd_load_categories, true},
    {"save_categories", cmd_save_categories, true},
    {"default_categories", cmd_default_categories, false},
    {"load_phrases", cmd_load_phrases, true},
    {"save_phrases", cmd_save_phrases, true},
    {"load_history", cmd_load_history, true},
    {"save_history_entry", cmd_save_history_entry, true},
    {"delete_history_entry", cmd_delete_history_entry, true},
    {"clear_history", cmd_clear_history, true},
    {"cancel_request", cmd_cancel_request, false},
    {"export_text_file", cmd_export_text_file, true},
    {"format_text", cmd_format_text, false},
    {"list_models", cmd_list_models, false},
};

// Built at compile time from the table, so command_names() allocates nothing and always lists the
// rows in table order.
constexpr auto kCommandNames = [] {
  std::array<std::string_view, std::size(kCommands)> names{};
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i] = kCommands[i].name;
  return names;
}();

const CommandRow* find_row(std::string_view name) {
  for (const auto& row : kCommands)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

std::span<const std::string_view> command_names() {
  return kCommandNames;
}

CommandFn find_command(std::string_view name) {
  const CommandRow* row = find_row(name);
  return row != nullptr ? row->fn : nullptr;
}

bool does_file_work(std::string_view name) {
  const CommandRow* row = find_row(name);
  return row != nullptr && row->file_work;
}

bool dispatch_command(CommandCall& call, const CommandEnv& env) {
  CommandFn fn = find_command(call.name);
  if (fn == nullptr) return false;
  // The handler gets the call as an rvalue and may move from it, so the caller must not read the
  // call after a true return.
  fn(std::move(call), env);
  return true;
}

Result<std::shared_ptr<AppShared>> shared_state(const CommandEnv& env) {
  auto shared = env.state.get<AppShared>();
  if (!shared) return fail("application state not registered");
  return shared;
}

}  // namespace vellora
