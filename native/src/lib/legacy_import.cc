/*
 * Takes over data from the sibling legacy directory when the current data directory lacks it.
 * History and category lists are copied only when their files are absent here; history entries get
 * their sent_text filled first. The legacy settings file is read on every run, and its API key is
 * sealed into the "gemini" provider only when that entry holds no key of either kind. If sealing
 * fails, the function returns at once, so the legacy timeout is not applied on that run either.
 */
#include "lib/legacy_import.h"

#include <sys/stat.h>

#include <array>
#include <mutex>

#include "lib/categories.h"
#include "lib/json_reader.h"
#include "lib/records_store.h"
#include "lib/run_bounds.h"
#include "lib/text_util.h"
#include "platform/key_protector.h"

namespace vellora {
namespace {

constexpr std::array<std::string_view, 2> kLegacyMembers{"gemini_api_key", "gemini_timeout_secs"};
// Neither member is required. The final flag, as in RecordFormat, keeps the texts out of error
// descriptions, because one of them is a key.
constexpr json::RecordShape kLegacyShape{"LegacySettings", kLegacyMembers, 0, true};

Result<LegacySettings> legacy_settings_from_value(json::Element value) {
  LegacySettings s;
  Result<void> read =
      json::read_record(value, kLegacyShape, [&](std::size_t i, json::Element v) -> Result<void> {
        // Member index 0 is the API key; index 1, the only other member, is the timeout.
        if (i == 0) {
          std::string_view text;
          if (v.get_string().get(text) != simdjson::SUCCESS)
            return fail(json::type_error(v, "a string", true));
          s.gemini_api_key.assign(text);
          return {};
        }
        auto n = json::read_whole_number(v);
        if (!n) return fail(n.error());
        s.gemini_timeout_secs = *n;
        return {};
      });
  if (!read) return fail(read.error());
  return s;
}

}  // namespace

std::optional<LegacySettings> parse_legacy_settings_document(std::string& bytes) {
  return json::read_document<LegacySettings>(bytes, legacy_settings_from_value);
}

std::optional<LegacySettings> read_legacy_settings(const std::filesystem::path& dir) {
  return json::read_file<LegacySettings>(dir / kSettingsFile, legacy_settings_from_value);
}

void normalise_legacy_history(std::vector<HistoryEntry>& list) {
  for (auto& e : list)
    if (e.sent_text.empty()) e.sent_text = e.input_text;
}

LegacyImport import_legacy_data(Settings& settings, const std::filesystem::path& data_dir) {
  LegacyImport out;
  const std::filesystem::path parent = data_dir.parent_path();
  // A data directory at the root of the file system has no sibling, so there is nothing to import.
  if (parent.empty() || parent == data_dir) return out;
  const std::filesystem::path legacy_dir = parent / kLegacyDirName;
  struct stat st {};
  // A missing legacy directory means nothing to import, and out stays all false.
  if (::stat(legacy_dir.c_str(), &st) != 0) return out;

  // An existing file here, even an unreadable one, blocks the import, so local data is never
  // overwritten.
  if (!file_exists_in(data_dir, kHistoryFile)) {
    if (auto history = read_list_file(kHistoryList, legacy_dir)) {
      normalise_legacy_history(*history);
      if (write_list_file(kHistoryList, data_dir, *history)) out.imported = true;
    }
  }
  if (!file_exists_in(data_dir, kCategoriesFile)) {
    if (auto categories = read_list_file(kCategoryList, legacy_dir)) {
      if (write_list_file(kCategoryList, data_dir, *categories)) out.imported = true;
    }
  }
  if (auto legacy = read_legacy_settings(legacy_dir)) {
    const std::string_view key = trim_unicode_whitespace(legacy->gemini_api_key);
    const auto gemini = settings.providers.find("gemini");
    // A stored key that cannot be opened now is a key all the same.
    if (!key.empty() && (gemini == settings.providers.end() ||
                         (gemini->second.api_key.empty() && gemini->second.unopened_key.empty()))) {
      // Sealed here rather than by the settings writer, so the key counts as
      // taken over only when it can be stored; until then Gemini stays as it
      // was and the earlier product's folder, never changed, still holds it.
      auto sealed = platform::user_key_protector()->protect(key, "gemini");
      // The early return also skips the timeout below, so a later run takes both together.
      if (!sealed) {
        out.key_waits = true;
        return out;
      }
      ProviderConfig& entry = provider_entry_or_default(settings, "gemini");
      entry.api_key = std::move(*sealed);
      entry.enabled = true;
      out.imported = true;
      // An active provider that is already chosen is kept as it is.
      if (settings.active_provider.empty()) settings.active_provider = "gemini";
    }
    // A legacy timeout below the minimum is ignored, and the current setting stays.
    if (legacy->gemini_timeout_secs >= kTimeoutMinSecs)
      settings.timeout_secs = legacy->gemini_timeout_secs;
  }
  return out;
}

}  // namespace vellora
