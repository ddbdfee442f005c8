// The history commands over "history.json". Each takes the store lock itself,
// around the file's read and write (see commands.h).
#include <mutex>
#include <optional>

#include "commands/list_command.h"
#include "lib/history.h"

namespace vellora {

void cmd_load_history(CommandCall&& call, const CommandEnv& env) {
  load_list_command(call, env, kHistoryViewList);
}

void cmd_save_history_entry(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<HistoryEntry> texts = [&] {
    CommandArgs args(call.name, call.args_json);
    return history_entry_from_arguments([&](std::string_view key) { return args.text(key); });
  }();
  if (!texts) return call.reply.error(texts.error());
  std::optional<HistoryEntry> fresh;  // owns the texts the stored list's new view points into
  reply_changed_list(call, **shared, kHistoryViewList,
                     [&](StoredList<HistoryEntryView>& stored) -> Result<void> {
                       auto made = new_history_entry(std::move(*texts));
                       if (!made) return fail(made.error());
                       fresh.emplace(std::move(*made));
                       stored.entries.push_back(view_of(*fresh));
                       return stored.save(stored.entries);
                     });
}

void cmd_delete_history_entry(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<std::string> id = [&] { return CommandArgs(call.name, call.args_json).text("id"); }();
  if (!id) return call.reply.error(id.error());
  reply_changed_list(call, **shared, kHistoryViewList, [&](StoredList<HistoryEntryView>& stored) {
    std::erase_if(stored.entries, [&](const HistoryEntryView& e) { return e.id == *id; });
    return stored.save(stored.entries);
  });
}

void cmd_clear_history(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<void> written;
  {
    std::lock_guard<StoreLock> lock((*shared)->store_lock);
    // The old file is read only to tell whether it must be kept first.
    written = StoredList<HistoryEntryView>(kHistoryViewList, (*shared)->data_dir).save({});
  }
  reply_list(call, kHistoryViewList, written, {});
}

}  // namespace vellora
