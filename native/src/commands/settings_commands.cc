// The application information and the settings commands over "settings.json".
// Each takes the store lock itself, around the file's read and write (see
// commands.h).
#include <algorithm>
#include <mutex>

#include "commands/command_args.h"
#include "commands/commands.h"
#include "lib/app_info.h"
#include "lib/legacy_import.h"
#include "lib/records_store.h"
#include "lib/run_bounds.h"
#include "lib/settings.h"
#include "lib/text_util.h"
#include "lib/version.h"

namespace vellora {

void cmd_get_app_info(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  AppInfo info{kVersion, utf8_lossy((*shared)->data_dir.native()), kAppOs, false};
  {
    std::lock_guard<StoreLock> lock((*shared)->store_lock);
    auto stored = read_settings_file((*shared)->data_dir);
    const Settings on_disk = stored ? std::move(*stored) : default_settings();
    Settings settings = on_disk;
    if (!settings.imported_legacy) {
      const LegacyImport import = import_legacy_data(settings, (*shared)->data_dir);
      // The mark is the import's only record. Left unset while the earlier key
      // waits for the keyring, so a later start takes it over; the history and
      // categories moved now exist by then and are not moved again. The page
      // is told once, when the key is taken over with them: until then its
      // message would name a key that is not stored.
      info.legacy_imported = import.imported && !import.key_waits;
      settings.imported_legacy = !import.key_waits;
    }
    // Rewritten at every start, so a key found in the clear is sealed now. A
    // key that cannot be sealed (the keyring locked) does not stop the write,
    // or the import mark would never be stored and the import would repeat at
    // every start. A failed write leaves the file as it was and is not shown.
    if (stored || keep_unreadable_file((*shared)->data_dir, kSettingsFile))
      (void)rewrite_settings_file((*shared)->data_dir, settings, on_disk);
  }
  call.reply.ok(app_info_json(info));
}

void cmd_load_settings(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Settings settings;
  {
    std::lock_guard<StoreLock> lock((*shared)->store_lock);
    settings = load_settings_from((*shared)->data_dir);
  }
  call.reply.ok(settings_json(settings));
}

void cmd_save_settings(CommandCall&& call, const CommandEnv& env) {
  auto shared = shared_state(env);
  if (!shared) return call.reply.error(shared.error());
  Result<Settings> settings = [&] {
    CommandArgs args(call.name, call.args_json);
    return args.value<Settings>("settings", settings_from_argument);
  }();
  if (!settings) return call.reply.error(settings.error());
  Result<void> written;
  {
    std::lock_guard<StoreLock> lock((*shared)->store_lock);
    settings->timeout_secs = std::clamp(settings->timeout_secs, kTimeoutMinSecs, kTimeoutMaxSecs);
    // Only the import changes the mark, as long as the stored file is readable.
    // A key that cannot be opened reached the page as no key: it is kept as
    // stored unless a new one was typed.
    if (auto stored = read_settings_file((*shared)->data_dir)) {
      settings->imported_legacy = stored->imported_legacy;
      keep_unopened_keys(*settings, *stored);
    } else
      written = keep_unreadable_file((*shared)->data_dir, kSettingsFile);
    if (written) written = write_settings_file((*shared)->data_dir, *settings);
  }
  if (!written) return call.reply.error(written.error());
  call.reply.ok(settings_json(*settings));
}

}  // namespace vellora
