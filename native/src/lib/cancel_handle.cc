/*
 * Every method takes mu_, so the permit and the waker change together; signal() sets the permit
 * and wakes one wait_for() caller, and a permit nobody waited for stays for try_take().
 */
#include "lib/cancel_handle.h"

namespace vellora {

void CancelHandle::signal() {
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    permit_ = true;
    waker = waker_;
  }
  // The waker is copied under the lock but called after it is released, so a waker that calls back
  // into this handle cannot deadlock on mu_.
  cv_.notify_one();
  if (waker) waker();
}

bool CancelHandle::try_take() {
  std::lock_guard<std::mutex> lock(mu_);
  const bool had = permit_;
  permit_ = false;
  return had;
}

bool CancelHandle::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [this] { return permit_; })) return false;
  permit_ = false;
  return true;
}

void CancelHandle::set_waker(std::function<void()> waker) {
  std::lock_guard<std::mutex> lock(mu_);
  waker_ = std::move(waker);
}

}  // namespace vellora
