#!/usr/bin/env bash
# Runs a command the way the tests need the desktop around it: a private
# D-Bus session with an unlocked gnome-keyring (a real Secret Service) and
# the accessibility bus, an X display (Xvfb) unless one is given, and
# temporary XDG folders, so no test touches the user's own data or keys;
# GTK's plain input method unless a test asks for another.
set -euo pipefail
if [ -z "${VELLORA_TEST_SESSION:-}" ]; then
  export VELLORA_TEST_SESSION=1
  root=$(mktemp -d /tmp/vellora-test-session.XXXXXX)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/data" "$root/config" "$root/runtime" "$root/home"
  chmod 700 "$root/runtime"
  export XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime"
  export HOME="$root/home"
  # GTK's plain input method, whatever the machine's default is (installing
  # ibus-gtk3 makes ibus the default of every GTK program); a test that wants
  # another one asks for it.
  export GTK_IM_MODULE=gtk-im-context-simple
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
  fi
  exec dbus-run-session -- "$0" "$@"
fi
# Inside the session bus: unlock a fresh login keyring before the first libsecret call.
printf '%s' "vellora-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The accessibility bus of this session, up before the first window, as a
# desktop session has it: GTK's bridge and the web view put the window's
# controls there, and the tests read them as a screen reader does. Asking for
# its address starts it (and its registry) through D-Bus activation.
unset NO_AT_BRIDGE
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
exec "$@"
