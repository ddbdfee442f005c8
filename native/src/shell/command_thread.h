// One worker thread on which the bridge runs the page's core commands, so a
// command that reads or writes a large record file never holds up the main
// loop (input, drawing). Jobs run one at a time in the order they were given,
// so calls answered inline keep the order in which the page made them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vellora::shell {

class CommandThread {
 public:
  CommandThread();
  ~CommandThread();  // finish()
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // A job given after finish() is dropped unrun (its reply sink still answers).
  void run(std::function<void()> job);
  // Runs the jobs already given, then ends the thread; at once when it has ended.
  void finish();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace vellora::shell
