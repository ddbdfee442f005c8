// The records store's common parts: the file names and the replace-by-rename
// write of the four record files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellora {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kCategoriesFile = "categories.json";
inline constexpr std::string_view kPhrasesFile = "phrases.json";
inline constexpr std::string_view kHistoryFile = "history.json";

// Writes `content` to "<name>.tmp" in `dir`, forces it to stable storage and
// renames it over "<name>", then syncs the directory so the rename lasts too: a
// crash leaves either the old or the new file, never a truncated one. Fails with
// "Scrittura di <name> non riuscita: ..." when the temporary file cannot be
// created or written, "Salvataggio di <name> non riuscito: ..." when the rename
// fails; the target is then unchanged and the temporary file stays. The
// directory is never created. The caller holds the store lock.
Result<void> replace_file_atomically(const std::filesystem::path& dir, std::string_view name,
                                     std::string_view content);

// For a caller whose reader found dir/name absent, before a write replaces it:
// when a regular file stands there nonetheless (one the strict reader
// refused), its bytes are kept beside it as "<name>.unreadable-<UTC time>",
// e.g. "history.json.unreadable-20260305T090702Z", with "-2", "-3", ... added
// when that name is taken, so an earlier copy is never replaced. The copy is
// written like a record (a temporary file forced to stable storage, linked to
// its name, the directory synced). Nothing there, or no regular file, is
// success. Fails with "Scrittura di <name> non riuscita: ..." when the copy
// cannot be made; the caller then leaves the file as it is. The caller holds
// the store lock.
Result<void> keep_unreadable_file(const std::filesystem::path& dir, std::string_view name);

// The same for a caller that has already read the refused file's `bytes`.
Result<void> keep_unreadable_copy(const std::filesystem::path& dir, std::string_view name,
                                  std::string_view bytes);

// True when something exists at dir/name that the file system can describe.
bool file_exists_in(const std::filesystem::path& dir, std::string_view name);

}  // namespace vellora
