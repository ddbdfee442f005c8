/*
 * Runs queued jobs on one worker thread. run appends under mu_ and wakes loop, which takes the
 * jobs from the front; finish sets stopping_, lets loop run what is left and then joins.
 */
#include "shell/command_thread.h"

#include <utility>

namespace vellora::shell {

CommandThread::CommandThread() : thread_([this] { loop(); }) {}

CommandThread::~CommandThread() {
  finish();
}

void CommandThread::finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  ready_.notify_one();
  // After the first join, joinable is false, so a second finish, as from the destructor, returns
  // at once.
  if (thread_.joinable()) thread_.join();
}

void CommandThread::run(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void CommandThread::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so run can queue more jobs meanwhile without waiting.
    job();
  }
}

}  // namespace vellora::shell
