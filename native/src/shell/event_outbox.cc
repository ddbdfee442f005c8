#include "shell/event_outbox.h"

#include <glib.h>

#include "shell/main_thread.h"
#include "shell/page_script.h"

namespace vellora::shell {

void EventOutbox::queue(std::uint64_t generation, std::shared_ptr<const std::string> doc,
                        std::uint64_t channel, std::string json) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_.push_back({generation, std::move(doc), channel, std::move(json)});
  if (flush_posted_) return;
  // Posted before any reply that follows this event, so the flush (which takes
  // every event queued by then) always reaches the page first.
  flush_posted_ = true;
  post([this] { flush(); });
}

void EventOutbox::flush() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(queued_);
    flush_posted_ = false;
  }
  std::vector<const std::string*> run;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    run.push_back(&batch[i].json);
    const bool last_of_run = i + 1 == batch.size() || batch[i + 1].channel != batch[i].channel ||
                             batch[i + 1].generation != batch[i].generation ||
                             *batch[i + 1].doc != *batch[i].doc;
    if (!last_of_run) continue;
    deliver(batch[i], run);
    run.clear();
  }
}

void EventOutbox::deliver(const QueuedEvent& last, const std::vector<const std::string*>& events) {
  if (!page_.is_current(last.generation)) return;
  // One JSON array of the events, in send order, parsed by the page at once.
  // (A GVariant string array does not reach the page as an array.)
  std::string array = "[";
  for (const std::string* json : events) {
    // The core writes UTF-8; anything else would abort inside GVariant.
    if (!g_utf8_validate(json->data(), static_cast<gssize>(json->size()), nullptr)) continue;
    if (array.size() > 1) array += ',';
    array += *json;
  }
  if (array.size() == 1) return;
  array += ']';
  page_.call(kEventEntry, last.channel, array, *last.doc);
}

}  // namespace vellora::shell
