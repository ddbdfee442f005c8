/*
 * Tests write_synced_file and sync_directory in a fresh temporary folder per test, removed in
 * TearDown. They cover the given mode under a zero umask, whole replacement, and failures that
 * must leave the old file: a directory name, a missing folder, exclusive onto a file or link, and
 * a read-only mount. Short writes are forced with a file size limit. Each result holds error, an
 * errno value or 0, and opened, which tells whether the target was opened before the failure.
 */
#include "base/synced_write.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

#include "unit/file_bytes.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

class SyncedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellora-synced-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SyncedWrite, WritesTheWholeContentWithTheGivenMode) {
  // With umask 0 the created modes are exactly those asked for, so 0666 for the default and 0600
  // for secret can be checked.
  const mode_t old_mask = ::umask(0);
  const SyncedWriteStatus plain = write_synced_file(dir_ / "plain", "abc");
  const SyncedWriteStatus secret =
      write_synced_file(dir_ / "secret", "key", {.mode = 0600, .exclusive = true});
  ::umask(old_mask);
  EXPECT_EQ(plain.error, 0);
  EXPECT_TRUE(plain.opened);
  EXPECT_EQ(read_file(dir_ / "plain"), "abc");
  EXPECT_EQ(fs::status(dir_ / "plain").permissions(), static_cast<fs::perms>(0666));
  EXPECT_EQ(secret.error, 0);
  EXPECT_EQ(fs::status(dir_ / "secret").permissions(), static_cast<fs::perms>(0600));

  // Without exclusive, what stood there is replaced whole.
  ASSERT_EQ(write_synced_file(dir_ / "plain", "z").error, 0);
  EXPECT_EQ(read_file(dir_ / "plain"), "z");
}

TEST_F(SyncedWrite, AFailedWriteLeavesWhatStoodThere) {
  { std::ofstream(dir_ / "taken") << "old"; }
  fs::create_directory(dir_ / "a directory");
  // The link dangles: "elsewhere" is never created.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "a link");
  struct Row {
    const char* name;
    fs::path input;
    SyncedWriteOptions options;
    int expected;
  };
  const Row rows[] = {
      {"the name is a directory", dir_ / "a directory", {}, EISDIR},
      {"the folder is missing", dir_ / "missing" / "file", {}, ENOENT},
      {"exclusive onto a file", dir_ / "taken", {.exclusive = true}, EEXIST},
      {"exclusive onto a link", dir_ / "a link", {.exclusive = true}, EEXIST},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SyncedWriteStatus status = write_synced_file(row.input, "new", row.options);
    EXPECT_EQ(status.error, row.expected);
    EXPECT_FALSE(status.opened);
  }
  EXPECT_EQ(read_file(dir_ / "taken"), "old");
  EXPECT_TRUE(fs::is_directory(dir_ / "a directory"));
  // Exclusive creation onto a dangling link fails with EEXIST and must not create the file the
  // link names.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere")) << "the link was followed";
}

// Root writes into a directory of mode 0555 all the same; a read-only mount
// stops everyone. Skipped where mounting is not allowed.
TEST_F(SyncedWrite, AReadOnlyFolderLeavesTheOldFile) {
  const fs::path mount_point = dir_ / "mounted";
  fs::create_directory(mount_point);
  // Mounting needs privileges, so the test skips where mount fails.
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  std::ofstream(mount_point / "kept") << "old";
  const bool read_only =
      ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  const SyncedWriteStatus replaced = write_synced_file(mount_point / "kept", "new");
  // "kept.tmp" does not exist, so opened being false shows the read-only mount refused the
  // creation itself.
  const SyncedWriteStatus added = write_synced_file(mount_point / "kept.tmp", "new");
  const std::string left = read_file(mount_point / "kept");
  ::umount2(mount_point.c_str(), MNT_DETACH);
  ASSERT_TRUE(read_only);
  EXPECT_EQ(replaced.error, EROFS);
  EXPECT_EQ(added.error, EROFS);
  EXPECT_FALSE(added.opened);
  EXPECT_EQ(left, "old");
}

// A file size limit makes write() stop short, as a full disk does.
TEST_F(SyncedWrite, AShortWriteFailsOrIsRetriedAsAsked) {
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // With a 4-byte limit, writing "12345678" stops after 4 bytes. Without retries that short write
  // is reported as EIO. With retries the next write at offset 4 hits the limit, which gives EFBIG
  // and leaves "1234".
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const SyncedWriteStatus once =
      write_synced_file(dir_ / "once", "12345678", {.retry_short_writes = false});
  const SyncedWriteStatus retried = write_synced_file(dir_ / "retried", "12345678");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(once.error, EIO);
  EXPECT_TRUE(once.opened);
  // Retrying goes on after the short write and meets the limit itself.
  EXPECT_EQ(retried.error, EFBIG);
  EXPECT_TRUE(retried.opened);
  EXPECT_EQ(read_file(dir_ / "retried"), "1234");
}

TEST_F(SyncedWrite, SyncingAMissingDirectoryIsNoFailure) {
  sync_directory(dir_);
  // The test passes as long as neither call aborts, even for a folder that does not exist.
  sync_directory(dir_ / "missing");
}

}  // namespace
}  // namespace vellora
