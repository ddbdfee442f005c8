// The phrase commands over "phrases.json".
#include <mutex>

#include "commands/command_args.h"
#include "commands/commands.h"
#include "lib/phrases.h"
#include "lib/records_store.h"

namespace vellora {

void cmd_load_phrases(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  std::vector<Phrase> list;
  Result<void> written;
  {
    std::lock_guard<std::mutex> lock((*shared)->store_lock);
    // Unlike the categories, a readable empty list stays empty.
    if (auto stored = read_phrases_file((*shared)->data_dir)) {
      list = std::move(*stored);
    } else {
      list = default_phrases();
      written = keep_unreadable_file((*shared)->data_dir, kPhrasesFile);
      if (written) written = write_phrases_file((*shared)->data_dir, list);
    }
  }
  if (!written) return call.reply.error(written.error());
  call.reply.ok(phrases_json(list));
}

void cmd_save_phrases(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<std::vector<Phrase>> list = [&] {
    CommandArgs args(call.name, call.args_json);
    return args.value<std::vector<Phrase>>("phrases", phrases_from_value);
  }();
  if (!list) return call.reply.error(list.error());
  Result<void> written;
  {
    std::lock_guard<std::mutex> lock((*shared)->store_lock);
    // The stored list is read only to tell whether it must be kept first.
    if (!read_phrases_file((*shared)->data_dir))
      written = keep_unreadable_file((*shared)->data_dir, kPhrasesFile);
    if (written) written = write_phrases_file((*shared)->data_dir, *list);
  }
  if (!written) return call.reply.error(written.error());
  call.reply.ok(phrases_json(*list));
}

}  // namespace vellora
