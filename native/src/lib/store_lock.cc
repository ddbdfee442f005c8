#include "lib/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vellora {

void StoreLock::lock() {
  mu_.lock();
  fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

void StoreLock::unlock() {
  // Closing the folder's only descriptor of this open releases the flock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mu_.unlock();
}

}  // namespace vellora
