/*
 * Writes all of content, resuming after partial writes and EINTR; returns false, with errno set,
 * on any other error.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace vellora {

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

}  // namespace vellora
