// Variables the program sets for itself and for the engine's processes it
// starts (the engine's rasteriser, how the input method takes keys), which
// the programs it opens for the user (a browser for a link) must not
// inherit: they would draw or type differently from how the user set them.
#pragma once

#include <gio/gio.h>

#include "shell/glib_ref.h"

namespace vellora::shell {

// Sets `name` for this process unless the user has given it a value, which
// then wins and is passed on as the user's own. Only before GTK starts, while
// the process has a single thread (setenv is not thread-safe).
void set_own_environment(const char* name, const char* value);

// A launch context with the process's environment less what
// set_own_environment() added.
GRef<GAppLaunchContext> launch_context_for_the_user();

}  // namespace vellora::shell
