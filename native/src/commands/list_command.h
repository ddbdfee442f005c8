// The load and save commands of a record list file, whatever its records:
// the whole list in, the whole list as stored out. They take the store lock
// here, around the file's read and write; lib/ never takes it.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "commands/commands.h"
#include "lib/record_list.h"

namespace vellora {

// Replies the list as stored, or the write's error.
template <class T>
void reply_list(CommandCall& call, const RecordList<T>& list, const Result<void>& written,
                const std::vector<T>& records) {
  if (!written) return call.reply.error(written.error());
  call.reply.ok(list_json(list, records));
}

// Under the store lock, reads the list and hands it to `change`, which returns
// whether its write (if any) succeeded; then replies the list as it stands.
template <class T, class Change>
void reply_changed_list(CommandCall& call, AppShared& shared, const RecordList<T>& list,
                        Change change) {
  std::optional<StoredList<T>> stored;
  Result<void> written;
  {
    std::lock_guard<StoreLock> lock(shared.store_lock);
    stored.emplace(list, shared.data_dir);
    written = change(*stored);
  }
  reply_list(call, list, written, stored->entries);
}

template <class T>
void load_list_command(CommandCall& call, const CommandEnv& env, const RecordList<T>& list) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  reply_changed_list(call, **shared, list, [](StoredList<T>& stored) { return stored.load(); });
}

// The list comes as the argument `key`.
template <class T>
void save_list_command(CommandCall& call, const CommandEnv& env, const RecordList<T>& list,
                       std::string_view key) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<std::vector<T>> records = [&] {
    CommandArgs args(call.name, call.args_json);
    return args.value<std::vector<T>>(key,
                                      [&](json::Element v) { return list_from_value(list, v); });
  }();
  if (!records) return call.reply.error(records.error());
  Result<void> written;
  {
    std::lock_guard<StoreLock> lock((*shared)->store_lock);
    // The stored list is read only to tell whether it must be kept first.
    written = StoredList<T>(list, (*shared)->data_dir).save(*records);
  }
  reply_list(call, list, written, *records);
}

}  // namespace vellora
