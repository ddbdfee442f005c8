// Commands whose bodies have not landed yet answer with this text, so the page
// never waits on them.
#include "lib/commands.h"

namespace vellora {
namespace {
// Replies with an error that names the called command, so the page gets an answer at once instead
// of waiting. It takes the call by reference because each handler below only passes its own
// parameter on.
void not_yet(CommandCall& call) { call.reply.error("comando " + call.name + " non ancora disponibile"); }
}  // namespace

// Each handler below ignores its environment and its arguments and replies only through not_yet.
void cmd_get_app_info(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_get_catalog(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_load_settings(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_save_settings(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_load_categories(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_save_categories(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_default_categories(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_load_phrases(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_save_phrases(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_load_history(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_save_history_entry(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_delete_history_entry(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_clear_history(CommandCall&& call, const CommandEnv&) { not_yet(call); }
// cancel_request also answers with this error; nothing here signals a CancelHandle.
void cmd_cancel_request(CommandCall&& call, const CommandEnv&) { not_yet(call); }
void cmd_export_text_file(CommandCall&& call, const CommandEnv&) { not_yet(call); }

}  // namespace vellora
