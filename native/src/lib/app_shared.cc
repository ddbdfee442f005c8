/*
 * Holds the registry of running requests, a map from request id to cancel handle behind its own
 * mutex, and the start-up hook that creates the data folder and registers the shared state. Each
 * registry method holds the mutex for its whole body, so calls from concurrent tasks never
 * interleave.
 */
#include "lib/app_shared.h"

#include <system_error>

#include "lib/managed_state.h"
#include "platform/data_dir.h"

namespace vellora {

void RunningRequests::insert(const std::string& id, std::shared_ptr<CancelHandle> handle) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_[id] = std::move(handle);
}

void RunningRequests::remove(const std::string& id, const std::shared_ptr<CancelHandle>& handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second == handle) entries_.erase(it);
}

void RunningRequests::signal(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(id);
  // The handle is signalled while the mutex is held, so a concurrent remove cannot erase it during
  // the signal.
  if (it != entries_.end()) it->second->signal();
}

bool RunningRequests::contains(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.count(id) != 0;
}

std::size_t RunningRequests::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

Result<void> setup_hook(ManagedState& state) {
  auto dir = platform::app_data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  state.manage(std::make_shared<AppShared>(*dir));
  return {};
}

}  // namespace vellora
