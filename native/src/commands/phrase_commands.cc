// The phrase commands over "phrases.json".
#include "commands/list_command.h"
#include "lib/phrases.h"

namespace vellora {

void cmd_load_phrases(CommandCall&& call, const CommandEnv& env) {
  load_list_command(call, env, kPhraseList);
}

void cmd_save_phrases(CommandCall&& call, const CommandEnv& env) {
  save_list_command(call, env, kPhraseList, "phrases");
}

}  // namespace vellora
