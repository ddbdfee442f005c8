// What the window system delivers, seen before GTK dispatches it. GDK has a
// single slot for such a handler; the parts that need one add a watch here.
// An event a widget dispatches again by itself (the engine hands a key the
// page left unhandled back to GTK) does not come this way, which is how it is
// told from a new event with the same fields: the window system stamps its
// key events with the time in milliseconds, and on Wayland a repeated key, or
// a virtual keyboard's, keeps one stamp for many presses.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace vellora::shell {

// Returns true when it took the event, which GTK then does not dispatch.
using WindowEventWatch = std::function<bool(GdkEvent* event)>;

// Watches are asked in the order added; returns an id for unwatch_window_events.
int watch_window_events(WindowEventWatch watch);
void unwatch_window_events(int id);

// Whether `event` is the one the window system delivered that GTK is
// dispatching now (or a part hands to GTK in its stead, see below).
bool from_window_system(const GdkEvent* event);

// Dispatches an event taken from GDK's queue by hand as if it had come
// through the handler.
void dispatch_window_event(GdkEvent* event);

}  // namespace vellora::shell
