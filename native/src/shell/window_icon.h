// The window's icon, in the sizes packed into the executable, so the window
// has one without an installed icon theme.
#pragma once

#include <gtk/gtk.h>

namespace vellora::shell {

// Sizes that do not decode are left out; with none, the window keeps GTK's default.
void set_window_icon(GtkWindow* window);

}  // namespace vellora::shell
