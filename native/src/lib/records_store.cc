#include "lib/records_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/os_error.h"
#include "base/owned_fd.h"
#include "base/synced_write.h"

namespace vellora {
namespace {

std::string write_failed(std::string_view name, int err) {
  return "Scrittura di " + std::string(name) + " non riuscita: " + os_error_text(err);
}

// "20260305T090702Z": the current UTC time, to the second.
std::string utc_stamp() {
  std::timespec now{};
  std::tm parts{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::gmtime_r(&now.tv_sec, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Reads all of `fd`; false (errno set) on a failed read.
bool read_all(int fd, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<void> replace_file_atomically(const std::filesystem::path& dir, std::string_view name,
                                     std::string_view content) {
  const std::filesystem::path target = dir / name;
  std::filesystem::path temporary = dir / (std::string(name) + ".tmp");

  if (const int err = write_synced_file(temporary, content).error; err != 0)
    return fail(write_failed(name, err));
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return fail("Salvataggio di " + std::string(name) + " non riuscito: " + os_error_text(errno));
  }
  // The rename is done; a failed directory sync cannot undo it, so it is not
  // reported (the file holds the new content either way).
  sync_directory(dir);
  return {};
}

Result<void> keep_unreadable_file(const std::filesystem::path& dir, std::string_view name) {
  const std::filesystem::path target = dir / name;
  // O_NONBLOCK: a FIFO at the name must not hang the command.
  const OwnedFd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) {
    if (errno == ENOENT) return {};
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return {};
    return fail(write_failed(name, errno));
  }
  struct stat st {};
  std::string bytes;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (!read_all(in.get(), bytes)) return fail(write_failed(name, errno));
  return keep_unreadable_copy(dir, name, bytes);
}

Result<void> keep_unreadable_copy(const std::filesystem::path& dir, std::string_view name,
                                  std::string_view bytes) {
  const std::string base = std::string(name) + ".unreadable-" + utc_stamp();
  const std::filesystem::path temporary = dir / (base + ".tmp");
  const SyncedWriteStatus copied = write_synced_file(temporary, bytes);
  if (copied.error != 0) {
    if (copied.opened) ::unlink(temporary.c_str());
    return fail(write_failed(name, copied.error));
  }
  // link() never replaces what is there: a taken name moves on to the next suffix.
  int err = EEXIST;
  for (int n = 1; n <= 1000 && err == EEXIST; ++n) {
    const std::filesystem::path kept = dir / (n == 1 ? base : base + "-" + std::to_string(n));
    err = ::link(temporary.c_str(), kept.c_str()) == 0 ? 0 : errno;
  }
  ::unlink(temporary.c_str());
  if (err != 0) return fail(write_failed(name, err));
  sync_directory(dir);
  return {};
}

bool file_exists_in(const std::filesystem::path& dir, std::string_view name) {
  struct stat st {};
  return ::stat((dir / name).c_str(), &st) == 0;
}

}  // namespace vellora
