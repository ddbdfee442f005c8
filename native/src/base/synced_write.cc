/*
 * Opens with create plus either exclusive or truncating flags, writes, fsyncs and closes,
 * reporting the errno of the failing step and whether the file exists.
 */
#include "base/synced_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/owned_fd.h"
#include "base/write_all.h"

namespace vellora {
namespace {

// A single write: a short one counts as failure, with errno set to EIO because write reported
// none.
bool write_once(int fd, std::string_view content) {
  const ssize_t n = ::write(fd, content.data(), content.size());
  if (n == static_cast<ssize_t>(content.size())) return true;
  if (n >= 0) errno = EIO;
  return false;
}

}  // namespace

SyncedWriteStatus write_synced_file(const std::filesystem::path& path, std::string_view content,
                                    const SyncedWriteOptions& options) {
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | (options.exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
  OwnedFd fd(::open(path.c_str(), flags, options.mode));
  if (!fd.valid()) return {errno, false};
  const bool written =
      options.retry_short_writes ? write_all(fd.get(), content) : write_once(fd.get(), content);
  if (!written || ::fsync(fd.get()) != 0) return {errno, true};
  // Only with check_close does a close error after a good fsync fail the write.
  if (!fd.close() && options.check_close) return {errno, true};
  return {0, true};
}

void sync_directory(const std::filesystem::path& dir) {
  OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace vellora
