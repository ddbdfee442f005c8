// One process of the application per desktop session: the application's
// identifier is its name on the session bus, as a desktop application's is.
// The first start takes the name; a later one asks the process that holds it
// to bring its window forward, and ends without a window of its own.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/glib_ref.h"

namespace vellora::shell {

class SingleInstance {
 public:
  // Claims `identifier` on the session bus; GTK must be initialised. Without
  // a session bus (or when the bus refuses the name) this start runs on its
  // own beside any other: the records store's lock keeps their writes apart.
  explicit SingleInstance(const std::string& identifier);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another process holds the name; it has been asked to come
  // forward, and the request has left this process.
  bool handed_over() const { return handed_over_; }

  // `present` runs on the main loop each time a later start asks this one to
  // come forward.
  void on_activate(std::function<void()> present);

 private:
  static void activated(GApplication* application, gpointer self);

  GRef<GtkApplication> application_;
  std::function<void()> present_;
  bool handed_over_ = false;
};

}  // namespace vellora::shell
