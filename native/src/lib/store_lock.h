// The store lock: held around every command body that reads or writes one of
// the record files, so that no two such bodies interleave, whether they run in
// this process or in another one over the same data folder (two starts that
// no session bus kept to one process).
#pragma once

#include <filesystem>
#include <mutex>

namespace vellora {

// Meets the standard BasicLockable requirements: take it with std::lock_guard.
class StoreLock {
 public:
  explicit StoreLock(std::filesystem::path dir) : dir_(std::move(dir)) {}
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // The threads of this process queue on a mutex; the holder then takes an
  // exclusive flock on the data folder itself, which another process's holder
  // waits for. The folder is opened anew each time, so a folder made again
  // after a removal is the one locked. Where the folder cannot be opened or
  // locked (missing, a file system without flock), only the mutex holds: every
  // write then fails, or nothing else could lock it either.
  void lock();
  void unlock();

 private:
  const std::filesystem::path dir_;
  std::mutex mu_;
  int fd_ = -1;  // the locked folder while held
};

}  // namespace vellora
