// The category commands over "categories.json".
#include "commands/list_command.h"
#include "lib/categories.h"

namespace vellora {

// Reads categories.json under the store lock and replies the list as it is stored.
void cmd_load_categories(CommandCall&& call, const CommandEnv& env) {
  load_list_command(call, env, kCategoryList);
}

// The whole list comes as the argument `categories`, replaces the file and is echoed back.
void cmd_save_categories(CommandCall&& call, const CommandEnv& env) {
  save_list_command(call, env, kCategoryList, "categories");
}

// Takes no lock and no shared state, since it reads no file.
void cmd_default_categories(CommandCall&& call, const CommandEnv&) {
  call.reply.ok(list_json(kCategoryList, default_categories()));
}

}  // namespace vellora
