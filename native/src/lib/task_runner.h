// Where the two network commands run: off the thread that delivers page calls.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace vellora {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// One detached worker thread per task; the destructor waits for running tasks
// so none outlives the state it uses.
class ThreadTaskRunner final : public TaskRunner {
 public:
  ~ThreadTaskRunner() override;
  void spawn(std::function<void()> task) override;
  // Blocks until no task runs.
  void wait_idle();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace vellora
