#include "shell/window_events.h"

#include <utility>
#include <vector>

namespace vellora::shell {
namespace {

struct Watch {
  int id;
  WindowEventWatch watch;
};

std::vector<Watch>& watches() {
  static std::vector<Watch> list;
  return list;
}

int next_id = 1;
// The events being dispatched, innermost last: a handler may run a loop of
// its own that dispatches more.
std::vector<const GdkEvent*>& dispatching() {
  static std::vector<const GdkEvent*> stack;
  return stack;
}

void handle(GdkEvent* event, gpointer) {
  // A watch may remove itself, or another, while asked.
  const std::vector<Watch> now = watches();
  for (const Watch& w : now)
    if (w.watch(event)) return;
  dispatch_window_event(event);
}

}  // namespace

int watch_window_events(WindowEventWatch watch) {
  if (watches().empty()) gdk_event_handler_set(handle, nullptr, nullptr);
  watches().push_back({next_id, std::move(watch)});
  return next_id++;
}

void unwatch_window_events(int id) {
  std::erase_if(watches(), [id](const Watch& w) { return w.id == id; });
  if (watches().empty())
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer) { dispatch_window_event(event); }, nullptr, nullptr);
}

bool from_window_system(const GdkEvent* event) {
  return !dispatching().empty() && dispatching().back() == event;
}

void dispatch_window_event(GdkEvent* event) {
  dispatching().push_back(event);
  gtk_main_do_event(event);
  dispatching().pop_back();
}

}  // namespace vellora::shell
