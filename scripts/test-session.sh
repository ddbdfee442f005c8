#!/usr/bin/env bash
# Runs a command the way the tests need the desktop around it: a private
# D-Bus session with an unlocked gnome-keyring (a real Secret Service) and
# the accessibility bus, an X display (Xvfb) unless one is given, and
# temporary XDG folders, so no test touches the user's own data or keys;
# GTK's plain input method unless a test asks for another.
#
# Beside the X display it starts a headless Wayland compositor (sway, drawing
# in memory, with no input devices of its own: the tests type through the
# virtual keyboard protocol and point through sway's seat commands), for the
# tests that run the application on Wayland too. Its socket and its command
# socket are given as VELLORA_WAYLAND_DISPLAY and VELLORA_SWAYSOCK, not as
# WAYLAND_DISPLAY: every other program here stays on X. sway refuses to run
# as root, so under root it runs as a system user of its own, made here when
# missing; root reaches its sockets all the same. Where it cannot start, the
# session goes on without it and says why; VELLORA_TEST_WAYLAND=0 leaves it out.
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

compositor_user=vellora-compositor

# With no input devices of its own, the compositor offers its clients
# neither pointer nor keyboard: a virtual one of each
# (tests/e2e/lib/wayland/wl_input_holder.c, built here) stays plugged in
# while the session lasts, so that sway's seat commands move and press the
# pointer and wtype's keys go to a keyboard the window already has.
hold_input() {
  local dir=$1 src=tests/e2e/lib/wayland out=build/tests/wl_input_holder
  local repo
  repo=$(cd "$(dirname "$0")/.." && pwd)
  if [ ! -x "$repo/$out" ] || [ -n "$(find "$repo/$src" -newer "$repo/$out" -print -quit)" ]; then
    mkdir -p "$repo/build/tests"
    local p
    for p in virtual-pointer virtual-keyboard; do
      wayland-scanner client-header "$repo/$src/$p.xml" "$dir/$p-client.h" &&
        wayland-scanner private-code "$repo/$src/$p.xml" "$dir/$p.c" ||
        { echo "cannot read $src/$p.xml" >&2; return 1; }
    done
    # Built aside and renamed, for a session starting beside this one.
    # shellcheck disable=SC2046
    cc -O2 -Wall -Werror -I"$dir" -o "$repo/$out.$$" "$repo/$src/wl_input_holder.c" "$dir/virtual-pointer.c" \
      "$dir/virtual-keyboard.c" $(pkg-config --cflags --libs wayland-client xkbcommon) &&
      mv -f "$repo/$out.$$" "$repo/$out" ||
      { echo "cannot build the virtual input devices" >&2; return 1; }
  fi
  WAYLAND_DISPLAY="$dir/wayland-1" "$repo/$out" >"$dir/input" 2>&1 &
  input_pid=$!
  for _ in $(seq 100); do
    grep -q ready "$dir/input" 2>/dev/null && return 0
    kill -0 "$input_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "no virtual input devices: $(cat "$dir/input")" >&2
  return 1
}

# Starts sway in `$1`, a folder of its own; fails with the reason on stderr.
start_wayland() {
  local dir=$1
  command -v sway >/dev/null || { echo "sway is not installed (scripts/install-deps.sh installs it)" >&2; return 1; }
  command -v wtype >/dev/null || { echo "wtype is not installed (scripts/install-deps.sh installs it)" >&2; return 1; }
  local run_as=()
  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u "$compositor_user" >/dev/null 2>&1; then
      # Another session may make it at the same moment.
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$compositor_user" ||
        id -u "$compositor_user" >/dev/null 2>&1 ||
        { echo "cannot make the user $compositor_user for sway" >&2; return 1; }
    fi
    chown "$compositor_user:" "$dir"
    run_as=(setpriv --reuid="$compositor_user" --regid="$(id -g "$compositor_user")" --clear-groups)
  fi
  chmod 700 "$dir"
  # One output the size of the X screen; every window floats at the size it
  # asks for, without borders, as on a desktop.
  cat >"$dir/config" <<'EOF'
output HEADLESS-1 resolution 1600x1000 position 0 0
xwayland disable
default_border none
default_floating_border none
focus_follows_mouse no
for_window [app_id=".*"] floating enable
EOF
  chmod 644 "$dir/config"
  (
    cd /
    exec "${run_as[@]}" env -i PATH="$PATH" XDG_RUNTIME_DIR="$dir" HOME="$dir" XDG_CACHE_HOME="$dir" \
      WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$dir/config"
  ) >"$dir/log" 2>&1 &
  wayland_pid=$!
  for _ in $(seq 100); do
    local ipc
    ipc=$(ls "$dir"/sway-ipc.*.sock 2>/dev/null | head -n 1 || true)
    if [ -S "$dir/wayland-1" ] && [ -n "$ipc" ] && SWAYSOCK=$ipc swaymsg -t get_version >/dev/null 2>&1; then
      export VELLORA_WAYLAND_DISPLAY="$dir/wayland-1" VELLORA_SWAYSOCK="$ipc"
      hold_input "$dir"
      return
    fi
    kill -0 "$wayland_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "sway did not start: $(tail -n 3 "$dir/log" | tr '\n' ' ')" >&2
  kill "$wayland_pid" 2>/dev/null || true
  wayland_pid=""
  return 1
}

# Inside the session bus: unlock a fresh login keyring before the first libsecret call.
printf '%s' "vellora-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The accessibility bus of this session, up before the first window, as a
# desktop session has it: GTK's bridge and the web view put the window's
# controls there, and the tests read them as a screen reader does. Asking for
# its address starts it (and its registry) through D-Bus activation.
unset NO_AT_BRIDGE
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
wayland_pid=""
input_pid=""
if [ "${VELLORA_TEST_WAYLAND:-1}" != 0 ]; then
  wayland_dir=$(mktemp -d /tmp/vellora-wayland.XXXXXX)
  if ! start_wayland "$wayland_dir" 2>"$wayland_dir/why"; then
    echo "test-session: no Wayland session, its tests are skipped: $(cat "$wayland_dir/why")" >&2
    unset VELLORA_WAYLAND_DISPLAY VELLORA_SWAYSOCK
  fi
fi
status=0
"$@" || status=$?
[ -z "${input_pid:-}" ] || kill "$input_pid" 2>/dev/null || true
if [ -n "$wayland_pid" ]; then
  kill "$wayland_pid" 2>/dev/null || true
  wait "$wayland_pid" 2>/dev/null || true
fi
[ -z "${wayland_dir:-}" ] || rm -rf "$wayland_dir"
exit "$status"
