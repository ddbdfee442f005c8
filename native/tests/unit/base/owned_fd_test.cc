/*
 * Checks OwnedFd's ownership rules on real descriptors for /dev/null: moves empty the source and
 * only the last owner closes, assignment closes the old descriptor, release hands it back open,
 * and close reports its result.
 */
#include "base/owned_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace vellora {
namespace {

bool is_open(int fd) {
  // F_GETFD fails with EBADF on a closed number. The number may be reused by a later open, so it
  // is checked right away.
  return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(OwnedFd, ClosesOnceWhenItsLastOwnerGoes) {
  const int fd = open_null();
  {
    OwnedFd first(fd);
    OwnedFd second(std::move(first));
    EXPECT_FALSE(first.valid());  // a moved-from owner holds nothing
    EXPECT_EQ(second.get(), fd);
    OwnedFd third;
    third = std::move(second);
    EXPECT_FALSE(second.valid());
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(OwnedFd, AssigningClosesTheDescriptorHeldBefore) {
  const int old_fd = open_null();
  OwnedFd owner(old_fd);
  owner = OwnedFd(open_null());
  EXPECT_FALSE(is_open(old_fd));
  EXPECT_TRUE(is_open(owner.get()));
}

TEST(OwnedFd, ReleaseGivesTheDescriptorUpOpen) {
  const int fd = open_null();
  {
    OwnedFd owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

TEST(OwnedFd, CloseTellsWhetherTheCloseSucceeded) {
  OwnedFd owner(open_null());
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(owner.valid());
  // An empty owner has nothing to close, so close reports success.
  EXPECT_TRUE(owner.close()) << "nothing left to close";

  // A descriptor someone else closed already: the owner reports the failure
  // and does not try again.
  const int fd = open_null();
  OwnedFd stale(fd);
  ::close(fd);
  errno = 0;
  EXPECT_FALSE(stale.close());
  EXPECT_EQ(errno, EBADF);
  // The owner is empty even after a failed close, so its destructor never closes the same number
  // again, which by then may belong to another open.
  EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace vellora
