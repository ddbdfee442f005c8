// The category commands over "categories.json".
#include <mutex>

#include "commands/command_args.h"
#include "commands/commands.h"
#include "lib/categories.h"
#include "lib/records_store.h"

namespace vellora {

void cmd_load_categories(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  std::vector<Category> list;
  Result<void> written;
  {
    std::lock_guard<std::mutex> lock((*shared)->store_lock);
    auto stored = read_categories_file((*shared)->data_dir);
    if (stored && !stored->empty()) {
      list = std::move(*stored);
    } else {
      list = default_categories();
      if (!stored) written = keep_unreadable_file((*shared)->data_dir, kCategoriesFile);
      if (written) written = write_categories_file((*shared)->data_dir, list);
    }
  }
  if (!written) return call.reply.error(written.error());
  call.reply.ok(categories_json(list));
}

void cmd_save_categories(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<std::vector<Category>> list = [&] {
    CommandArgs args(call.name, call.args_json);
    return args.value<std::vector<Category>>("categories", categories_from_value);
  }();
  if (!list) return call.reply.error(list.error());
  Result<void> written;
  {
    std::lock_guard<std::mutex> lock((*shared)->store_lock);
    if (list->empty()) {
      written = fail("Deve rimanere almeno una categoria.");
    } else {
      // The stored list is read only to tell whether it must be kept first.
      if (!read_categories_file((*shared)->data_dir))
        written = keep_unreadable_file((*shared)->data_dir, kCategoriesFile);
      if (written) written = write_categories_file((*shared)->data_dir, *list);
    }
  }
  if (!written) return call.reply.error(written.error());
  call.reply.ok(categories_json(*list));
}

void cmd_default_categories(CommandCall&& call, const CommandEnv&) {
  call.reply.ok(categories_json(default_categories()));
}

}  // namespace vellora
