// One-permit notifier of one conversion run.
//
// signal() wakes a waiter, or stores a single permit when nobody waits (several
// signals still leave one). A wait consumes the permit. A waker callback lets a
// run that blocks somewhere else (curl_multi_poll) be woken by a signal too; the
// permit stays stored until that run takes it with try_take().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vellora {

class CancelHandle {
 public:
  void signal();

  // Takes the stored permit if there is one.
  bool try_take();

  // Waits up to `timeout` for a permit and takes it; false on time-out.
  bool wait_for(std::chrono::milliseconds timeout);

  // Called (without the handle's lock) on every signal while installed; used
  // to break a blocking poll. Pass an empty function to remove it.
  void set_waker(std::function<void()> waker);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
  std::function<void()> waker_;
};

}  // namespace vellora
