// A file descriptor with one owner: closed when the owner goes, so no path out
// of a function needs its own close. Move-only; a moved-from owner holds none.
#pragma once

#include <unistd.h>

namespace vellora {

class OwnedFd {
 public:
  OwnedFd() = default;
  // Takes `fd` as returned by open(); a negative value owns nothing.
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  // A close failing here has no one to tell: a caller that must know (a
  // written file whose close may report a lost write) calls close() itself.
  ~OwnedFd() { close(); }

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Gives the descriptor up without closing it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes now. False (errno set) when close() failed; the descriptor is gone
  // either way, since retrying a failed close may close another file. Nothing
  // to close is success.
  bool close() noexcept {
    if (fd_ < 0) return true;
    return ::close(release()) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace vellora
