// The settings record, its file "settings.json" and the reading the run uses.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "lib/json_writer.h"
#include "lib/run_bounds.h"

namespace vellora {

namespace platform {
class KeyProtector;
}

struct ProviderConfig {
  bool enabled = false;
  std::string api_key;  // plain text in memory
  std::string model;
  std::string base_url;
  std::string api_version;
  // A stored protected key that cannot be opened here (api_key is then
  // empty): kept to be written back exactly as stored, never sent, never
  // shown. `keyring_locked` tells that the keyring holding its master key is
  // locked or did not answer, so it may open later.
  std::string unopened_key;
  bool keyring_locked = false;
};

inline constexpr const char* kDefaultCopyContextText =
    "Desidero realizzare il progetto descritto nella seguente documentazione formattata. "
    "Analizza le specifiche ed esegui la richiesta:";

struct Settings {
  std::map<std::string, ProviderConfig> providers;  // std::map: ascending byte order
  std::string active_provider;
  std::uint64_t timeout_secs = kTimeoutDefaultSecs;
  bool strict_markdown = true;
  bool copy_context_enabled = true;
  std::string copy_context_text = kDefaultCopyContextText;
  std::string last_category;
  bool imported_legacy = false;
};

Settings default_settings();

// "settings.json" in `dir`, keys unprotected; nullopt when absent or unreadable.
// A key that cannot be unprotected reads as no key, its stored text kept in
// `unopened_key`, so writing the record back never destroys it. The
// one-argument forms use the user's protector.
std::optional<Settings> read_settings_file(const std::filesystem::path& dir);
std::optional<Settings> read_settings_file(const std::filesystem::path& dir,
                                           platform::KeyProtector& keys);

// The settings document in `bytes`, keys exactly as stored; nullopt on any fault.
std::optional<Settings> parse_settings_document(std::string& bytes);

// "settings.json" in `dir`, keys exactly as stored; nullopt when absent or unreadable.
std::optional<Settings> read_stored_settings(const std::filesystem::path& dir);

// read_settings_file, or the defaults. The caller holds the store lock.
Settings load_settings_from(const std::filesystem::path& dir);

// Writes "settings.json" with every non-empty key protected (a key already in
// protected form is written as it is, and so is an unopened key where api_key
// is empty). When protecting fails nothing is written and the error says why.
Result<void> write_settings_file(const std::filesystem::path& dir, const Settings& settings);
Result<void> write_settings_file(const std::filesystem::path& dir, const Settings& settings,
                                 platform::KeyProtector& keys);

// The start's rewrite, which must store the import mark whatever the keyring's
// state: like write_settings_file, but a key that cannot be protected (the
// keyring locked, say) does not fail the write. It is written as `on_disk`
// (the file as read before, or the defaults) already holds it — a key typed
// into this file by hand stays as it was, to be protected at a start with the
// keyring open — and a key new to the file is left out rather than stored in
// the clear.
Result<void> rewrite_settings_file(const std::filesystem::path& dir, const Settings& settings,
                                   const Settings& on_disk);

// What the page sends back holds no key where the stored one could not be
// opened: each such entry of `incoming` left without a key takes the unopened
// key of `stored` again, so a save never empties it nor seals it twice.
void keep_unopened_keys(Settings& incoming, const Settings& stored);

// The entry of `id`, inserted with the defaults when there is none.
ProviderConfig& provider_entry_or_default(Settings& settings, const std::string& id);

// A JSON value (object or array form) as a ProviderConfig; the error is the
// reader's description (naming "struct ProviderConfig" for a wrong kind of value).
Result<ProviderConfig> provider_config_from_value(simdjson::dom::element value);

// The settings argument of save_settings; the error is the reader's description.
Result<Settings> settings_from_argument(simdjson::dom::element value);

// The record as JSON in either layout, keys as they are in `settings`; an
// entry whose key the locked keyring holds has the extra member
// "api_key_locked" (true) after its five.
void write_settings_json(JsonWriter& out, const Settings& settings);

// Compact JSON of the record, keys in plain text.
std::string settings_json(const Settings& settings);

}  // namespace vellora
