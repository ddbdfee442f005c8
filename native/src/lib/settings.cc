/*
 * Reads and writes the settings record as JSON through table-driven RecordFormat descriptions,
 * with the providers map handled by its own read and write pair. Reading runs file bytes through
 * parse_settings_document and settings_from_value, which starts from the defaults;
 * read_settings_file then opens each protected API key with a KeyProtector and moves any key it
 * cannot open into unopened_key. Writing runs the other way: write_with_keys copies the record,
 * restores unopened keys, seals each clear key and replaces the file atomically in pretty layout.
 * keep_unopened_keys joins the two by carrying unopened keys from the stored record into an
 * incoming one.
 */
#include "lib/settings.h"

#include "lib/json_reader.h"
#include "lib/record_format.h"
#include "lib/records_store.h"
#include "platform/key_protector.h"

namespace vellora {
namespace {

// unopened_key and keyring_locked have no entry here, so this table never puts them into JSON;
// write_providers adds "api_key_locked" by hand instead.
constexpr RecordMember<ProviderConfig> kProviderMembers[] = {
    {"enabled", &ProviderConfig::enabled},
    {"api_key", &ProviderConfig::api_key},
    {"model", &ProviderConfig::model},
    {"base_url", &ProviderConfig::base_url},
    {"api_version", &ProviderConfig::api_version},
};
// Texts of these records may hold an API key: descriptions never echo them.
constexpr RecordFormat<ProviderConfig> kProviderFormat{"ProviderConfig", kProviderMembers, 0, true};

// The value must be a JSON object: each member's name becomes a provider id and its value is read
// by provider_config_from_value. The first bad entry fails the whole map, so no partial map is
// returned.
Result<std::map<std::string, ProviderConfig>> providers_from_value(json::Element value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    return fail(json::type_error(value, "a map", true));
  std::map<std::string, ProviderConfig> out;
  for (auto field : object) {
    auto config = provider_config_from_value(field.value);
    if (!config) return fail(config.error());
    // A repeated id keeps the later entry.
    out.insert_or_assign(std::string(field.key), std::move(*config));
  }
  return out;
}

// s.providers is replaced only on success; on failure it keeps what it held.
Result<void> read_providers(Settings& s, json::Element value) {
  auto providers = providers_from_value(value);
  if (!providers) return fail(providers.error());
  s.providers = std::move(*providers);
  return {};
}

void write_providers(JsonWriter& out, const Settings& s) {
  out.begin_object();
  for (const auto& [id, c] : s.providers) {
    out.key(id).begin_object();
    kProviderFormat.write_members(out, c);
    // This holds only for an entry that read_settings_file could not open with the keyring locked;
    // write_with_keys clears keyring_locked first, so the file itself never gets this member.
    if (c.keyring_locked && c.api_key.empty()) out.key("api_key_locked").boolean(true);
    out.end_object();
  }
  out.end_object();
}

// providers goes through a codec pair because a map keyed by id has no plain member pointer to
// describe it.
constexpr RecordMember<Settings> kSettingsMembers[] = {
    {"providers", MemberCodec<Settings>{read_providers, write_providers}},
    {"active_provider", &Settings::active_provider},
    {"timeout_secs", &Settings::timeout_secs},
    {"strict_markdown", &Settings::strict_markdown},
    {"copy_context_enabled", &Settings::copy_context_enabled},
    {"copy_context_text", &Settings::copy_context_text},
    {"last_category", &Settings::last_category},
    {"imported_legacy", &Settings::imported_legacy},
};
constexpr RecordFormat<Settings> kSettingsFormat{"Settings", kSettingsMembers, 0, true};

// Starting from default_settings means any member the reader leaves unset keeps its default value.
Result<Settings> settings_from_value(json::Element value) {
  Settings s = default_settings();
  Result<void> read = kSettingsFormat.read(value, s);
  if (!read) return fail(read.error());
  return s;
}

std::string settings_text(const Settings& settings, JsonWriter::Layout layout) {
  JsonWriter out(layout);
  write_settings_json(out, settings);
  return out.take();
}

// With `on_disk`, a key that cannot be protected does not fail the write: it
// is written exactly as that file already holds it, and otherwise left out,
// so no key reaches the disk in the clear that was not there already.
Result<void> write_with_keys(const std::filesystem::path& dir, const Settings& settings,
                             platform::KeyProtector& keys, const Settings* on_disk) {
  // Works on a copy, so the caller's record keeps its plain keys.
  Settings stored = settings;
  for (auto& [id, config] : stored.providers) {
    // An entry with no key takes back its unopened key, which came from a protected stored text
    // and so passes the check below unchanged.
    if (config.api_key.empty()) config.api_key = std::move(config.unopened_key);
    // Cleared so the written file never carries "api_key_locked".
    config.keyring_locked = false;
    if (config.api_key.empty() || platform::is_protected_key(config.api_key)) continue;
    auto sealed = keys.protect(config.api_key, id);
    if (sealed) {
      config.api_key = std::move(*sealed);
      continue;
    }
    // Without on_disk, the first key that cannot be sealed fails the call before anything is
    // written.
    if (on_disk == nullptr) return fail(sealed.error());
    // A key that matches the on-disk text exactly is kept: a clear "abc" typed into the file stays
    // "abc". A different key, say "xyz", is written empty.
    const auto was = on_disk->providers.find(id);
    if (was == on_disk->providers.end() || was->second.api_key != config.api_key)
      config.api_key.clear();
  }
  return replace_file_atomically(dir, kSettingsFile,
                                 settings_text(stored, JsonWriter::Layout::kPretty));
}

}  // namespace

// Keys come back exactly as stored; a missing, unreadable or unparsable file all give nullopt.
std::optional<Settings> read_stored_settings(const std::filesystem::path& dir) {
  auto bytes = json::read_whole_file(dir / kSettingsFile);
  if (!bytes) return std::nullopt;
  return parse_settings_document(*bytes);
}

Settings default_settings() {
  return Settings{};
}

Result<ProviderConfig> provider_config_from_value(simdjson::dom::element value) {
  ProviderConfig c;
  Result<void> read = kProviderFormat.read(value, c);
  if (!read) return fail(read.error());
  return c;
}

Result<Settings> settings_from_argument(simdjson::dom::element value) {
  return settings_from_value(value);
}

std::optional<Settings> parse_settings_document(std::string& bytes) {
  return json::read_document<Settings>(bytes, settings_from_value);
}

std::optional<Settings> read_settings_file(const std::filesystem::path& dir,
                                           platform::KeyProtector& keys) {
  auto settings = read_stored_settings(dir);
  if (!settings) return std::nullopt;
  for (auto& [id, config] : settings->providers) {
    // Only protected texts go to the protector, so a clear key typed into the file works without a
    // keyring.
    if (!platform::is_protected_key(config.api_key)) continue;  // a clear key is read as is
    if (auto plain = keys.unprotect(config.api_key, id)) {
      config.api_key = std::move(*plain);
    } else {
      // keyring_locked is asked right after the failed unprotect, the order the KeyProtector
      // contract needs.
      config.unopened_key = std::move(config.api_key);
      config.api_key.clear();
      config.keyring_locked = keys.keyring_locked();
    }
  }
  return settings;
}

// If stored has an unopened key for "x" and incoming sends "x" with an empty key, incoming gets
// that unopened key back; if incoming typed a new key, it keeps the new key.
void keep_unopened_keys(Settings& incoming, const Settings& stored) {
  for (auto& [id, config] : incoming.providers) {
    const auto was = stored.providers.find(id);
    if (was == stored.providers.end() || was->second.unopened_key.empty()) continue;
    if (!config.api_key.empty()) continue;  // a key typed anew replaces it
    config.unopened_key = was->second.unopened_key;
    config.keyring_locked = was->second.keyring_locked;
  }
}

std::optional<Settings> read_settings_file(const std::filesystem::path& dir) {
  return read_settings_file(dir, *platform::user_key_protector());
}

// A missing file and a corrupt one both give the defaults.
Settings load_settings_from(const std::filesystem::path& dir) {
  auto settings = read_settings_file(dir);
  return settings ? std::move(*settings) : default_settings();
}

Result<void> write_settings_file(const std::filesystem::path& dir, const Settings& settings,
                                 platform::KeyProtector& keys) {
  return write_with_keys(dir, settings, keys, nullptr);
}

Result<void> rewrite_settings_file(const std::filesystem::path& dir, const Settings& settings,
                                   const Settings& on_disk) {
  return write_with_keys(dir, settings, *platform::user_key_protector(), &on_disk);
}

Result<void> write_settings_file(const std::filesystem::path& dir, const Settings& settings) {
  return write_settings_file(dir, settings, *platform::user_key_protector());
}

// try_emplace leaves an existing entry untouched, so repeated calls return the same entry.
ProviderConfig& provider_entry_or_default(Settings& settings, const std::string& id) {
  return settings.providers.try_emplace(id).first->second;
}

void write_settings_json(JsonWriter& out, const Settings& s) {
  kSettingsFormat.write(out, s);
}

// Keys appear as they are in the record: plain text after read_settings_file.
std::string settings_json(const Settings& settings) {
  return settings_text(settings, JsonWriter::Layout::kCompact);
}

}  // namespace vellora
