#include "lib/records_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vellora {
namespace {

std::string write_failed(std::string_view name, int err) {
  return "Scrittura di " + std::string(name) + " non riuscita: " + os_error_text(err);
}

// Writes every byte, retrying after interruptions and short writes.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string os_error_text(int errno_value) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be the buffer.
  const char* message = strerror_r(errno_value, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(errno_value) + ")";
}

Result<void> replace_file_atomically(const std::filesystem::path& dir, std::string_view name,
                                     std::string_view content) {
  const std::filesystem::path target = dir / name;
  std::filesystem::path temporary = dir / (std::string(name) + ".tmp");

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(write_failed(name, errno));
  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(write_failed(name, err));
  }
  if (::close(fd) != 0) return fail(write_failed(name, errno));

  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return fail("Salvataggio di " + std::string(name) + " non riuscito: " + os_error_text(errno));
  }
  // The rename is done; a failed directory sync cannot undo it, so it is not
  // reported (the file holds the new content either way).
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

bool file_exists_in(const std::filesystem::path& dir, std::string_view name) {
  struct stat st {};
  return ::stat((dir / name).c_str(), &st) == 0;
}

}  // namespace vellora
