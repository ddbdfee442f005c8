// The settings record, its file "settings.json" and the reading the run uses.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lib/result.h"

namespace vellora {

struct ProviderConfig {
  bool enabled = false;
  std::string api_key;  // plain text in memory
  std::string model;
  std::string base_url;
  std::string api_version;
};

inline constexpr const char* kDefaultCopyContextText =
    "Desidero realizzare il progetto descritto nella seguente documentazione formattata. "
    "Analizza le specifiche ed esegui la richiesta:";

struct Settings {
  std::map<std::string, ProviderConfig> providers;  // std::map: ascending byte order
  std::string active_provider;
  std::uint64_t timeout_secs = 120;
  bool strict_markdown = true;
  bool copy_context_enabled = true;
  std::string copy_context_text = kDefaultCopyContextText;
  std::string last_category;
  bool imported_legacy = false;
};

Settings default_settings();

// "settings.json" in `dir`, keys unprotected; nullopt when absent or unreadable.
std::optional<Settings> read_settings_file(const std::filesystem::path& dir);

// read_settings_file, or the defaults. The caller holds the store lock.
Settings load_settings_from(const std::filesystem::path& dir);

// Writes "settings.json" with every non-empty key protected.
Result<void> write_settings_file(const std::filesystem::path& dir, const Settings& settings);

// A JSON value (object or array form) as a ProviderConfig; the error is the
// reader's description (naming "struct ProviderConfig" for a wrong kind of value).
Result<ProviderConfig> provider_config_from_value(simdjson::dom::element value);

// The settings argument of save_settings; the error is the reader's description.
Result<Settings> settings_from_argument(simdjson::dom::element value);

// Compact JSON of the record, keys in plain text.
std::string settings_json(const Settings& settings);

}  // namespace vellora
