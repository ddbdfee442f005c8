// The one-time import from the earlier product's data directory, the sibling
// "com.quintfold.prosewright".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/history.h"
#include "lib/settings.h"

namespace vellora {

inline constexpr const char* kLegacyDirName = "com.quintfold.prosewright";

struct LegacySettings {
  std::string gemini_api_key;  // read in the clear
  std::uint64_t gemini_timeout_secs = 0;
};

std::optional<LegacySettings> parse_legacy_settings_document(std::string& bytes);
std::optional<LegacySettings> read_legacy_settings(const std::filesystem::path& dir);

// Every entry with an empty sent_text gets a copy of its input_text.
void normalise_legacy_history(std::vector<HistoryEntry>& list);

struct LegacyImport {
  bool imported = false;  // something was taken over by this run
  // The earlier key is due but could not be sealed (the keyring locked, say):
  // it is not taken over, nor is the timeout that comes with it, and a later
  // run takes both once the key can be sealed.
  bool key_waits = false;
};

// Takes over what the data directory lacks into `settings` and the data
// directory. A key taken over is put in `settings` already sealed by the
// user's protector, so it is stored protected or not at all. The caller holds
// the store lock.
LegacyImport import_legacy_data(Settings& settings, const std::filesystem::path& data_dir);

}  // namespace vellora
