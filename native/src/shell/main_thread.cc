#include "shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

#include "shell/glib_ref.h"

namespace vellora::shell {
namespace {

std::mutex queue_mu;
std::deque<std::function<void()>> queue;
bool scheduled = false;

// Runs what was queued when the turn began; later posts wait for the next turn,
// so a flood of events from a worker cannot starve input and drawing.
gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(queue_mu);
    batch.swap(queue);
  }
  for (auto& fn : batch)
    fn();
  std::lock_guard<std::mutex> lock(queue_mu);
  if (!queue.empty()) return G_SOURCE_CONTINUE;
  scheduled = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(queue_mu);
  queue.push_back(std::move(fn));
  if (scheduled) return;
  scheduled = true;
  const auto source = adopt<g_source_unref>(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), drain, nullptr, nullptr);
  g_source_attach(source.get(), g_main_context_default());
}

}  // namespace vellora::shell
