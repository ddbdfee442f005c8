/*
 * Runs each task on its own detached thread and counts running tasks under a mutex. The last task
 * to finish wakes wait_idle, which the destructor calls, so the runner outlives every task.
 */
#include "lib/task_runner.h"

#include <thread>

namespace vellora {

ThreadTaskRunner::~ThreadTaskRunner() {
  wait_idle();
}

void ThreadTaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++running_;
  }
  std::thread([this, task = std::move(task)]() mutable {
    task();
    task = nullptr;  // release captured state before the runner may be destroyed
    std::lock_guard<std::mutex> lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void ThreadTaskRunner::wait_idle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace vellora
