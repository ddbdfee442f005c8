// The one shared application state, registered once at start-up and read by
// every command through the managed state.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "lib/cancel_handle.h"
#include "lib/store_lock.h"

namespace vellora {

class RunningRequests {
 public:
  // Registers `handle` under `id`, replacing an entry of the same id.
  void insert(const std::string& id, std::shared_ptr<CancelHandle> handle);
  // Removes the entry only while it still holds `handle`, so the end of one run
  // never unregisters a later run that reused its identifier.
  void remove(const std::string& id, const std::shared_ptr<CancelHandle>& handle);
  // Signals the entry of `id`; a cancel for an unknown id is lost.
  void signal(const std::string& id);
  bool contains(const std::string& id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<CancelHandle>> entries_;
};

struct AppShared {
  explicit AppShared(std::filesystem::path dir) : data_dir(std::move(dir)), store_lock(data_dir) {}

  const std::filesystem::path data_dir;
  RunningRequests running_requests;
  // Guards no data: held for the whole body of every command that reads or
  // writes one of the record files, so no two such bodies interleave, in this
  // process or another over the same folder. Taken by the commands (see
  // commands/commands.h), never by lib/.
  StoreLock store_lock;
};

class ManagedState;

// Resolves the data directory, creates it (a failure is ignored: every write
// then reports it) and registers AppShared. Fails only when the directory
// cannot be resolved.
Result<void> setup_hook(ManagedState& state);

}  // namespace vellora
