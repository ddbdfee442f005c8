// Writing a file so that it survives a crash: the content forced to stable
// storage before the caller renames or links it into place, and the directory
// synced after, so the new name lasts too. The step that puts the file in
// place (a rename over the target, or a link that never replaces one) is the
// caller's; a crash then leaves either the old file or the whole new one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vellora {

struct SyncedWriteOptions {
  mode_t mode = 0666;
  // O_EXCL | O_NOFOLLOW: the file must be new, and a link standing at the
  // name is never followed; otherwise an existing file is truncated.
  bool exclusive = false;
  // False: the content goes in one write() and a short write fails, for a
  // small file that is either written whole or not at all.
  bool retry_short_writes = true;
  // False: a failed close() after the sync does not fail the write.
  bool check_close = true;
};

struct SyncedWriteStatus {
  // 0 on success, else the errno of the failed step (EIO for a short write
  // that is not retried).
  int error = 0;
  // The file was opened (made, or truncated): on failure it stays, for the
  // caller to remove or keep.
  bool opened = false;
};

// Creates `path` with `options`, writes all of `content`, fsyncs and closes it.
SyncedWriteStatus write_synced_file(const std::filesystem::path& path, std::string_view content,
                                    const SyncedWriteOptions& options = {});

// Syncs `dir` so a rename or link done in it lasts. Not reported: the rename
// or link is done and a failed sync cannot undo it.
void sync_directory(const std::filesystem::path& dir);

}  // namespace vellora
