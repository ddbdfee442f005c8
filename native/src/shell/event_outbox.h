// The channel events on their way to the page. Any thread queues them, in
// send order across all channels; one flush, posted to the main loop with the
// first event queued since the last, takes all there are by then and hands
// each run of one channel's events to the page as one JSON array in one page
// call, not a call per event. The flush is posted before any reply that
// follows the event, so events always reach the page ahead of it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/page_calls.h"

namespace vellora::shell {

class EventOutbox {
 public:
  explicit EventOutbox(PageCalls& page) : page_(page) {}

  // Any thread. `generation` is the page's when the call that sends the event
  // came; `doc` the name the calling document gave itself (valid UTF-8), the
  // only one under which the page takes the event.
  void queue(std::uint64_t generation, std::shared_ptr<const std::string> doc,
             std::uint64_t channel, std::string json);

 private:
  struct QueuedEvent {
    std::uint64_t generation;
    std::shared_ptr<const std::string> doc;
    std::uint64_t channel;
    std::string json;
  };
  void flush();
  void deliver(const QueuedEvent& last, const std::vector<const std::string*>& events);

  PageCalls& page_;
  std::mutex mu_;
  std::vector<QueuedEvent> queued_;  // in send order, across all channels
  bool flush_posted_ = false;
};

}  // namespace vellora::shell
