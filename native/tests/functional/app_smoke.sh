#!/usr/bin/env bash
# The real application, end to end at the window level: without a display it
# fails with its start-up message; with one, under a fresh HOME and
# XDG_DATA_HOME, it opens its window, the page makes its first command call
# (get_app_info writes settings.json), and SIGTERM ends it cleanly.
#
#   app_smoke.sh VELLORA_BINARY SCREENSHOT_DIR FRONT_END_DIR
set -euo pipefail
bin=$1
shots=$2
front_end=$3
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under scripts/test-session.sh"; exit 1; }

root=$(mktemp -d /tmp/vellora-smoke.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/config" "$shots"
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config

status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" >"$root/nodisplay.out" 2>"$root/nodisplay.err" || status=$?
if [ "$status" -eq 0 ] || ! grep -q "^errore durante l'avvio di Vellora: ." "$root/nodisplay.err"; then
  echo "FAIL without a display: status $status, stderr:"; cat "$root/nodisplay.err"; exit 1
fi
[ ! -e "$root/data/com.quintfold.vellora" ] || { echo "FAIL a failed start touched the data dir"; exit 1; }
echo "PASS without a display the start-up message and a failure status"

status=0
# A relative folder resolves against the working directory: keep it inside $root.
(cd "$root" && env -u HOME XDG_DATA_HOME=relative/dir "$bin" >"$root/nohome.out" 2>"$root/nohome.err") || status=$?
if [ "$status" -eq 0 ] || ! grep -q "setup hook" "$root/nohome.err"; then
  echo "FAIL without a data directory: status $status, stderr:"; cat "$root/nohome.err"; exit 1
fi
echo "PASS without a resolvable data directory the setup hook ends the program"

"$bin" >"$root/app.out" 2>"$root/app.err" &
pid=$!

# Polls a condition while the app is alive; the caller names the limit.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for ((i = 0; i < tenths; i++)); do
    if "$@"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "FAIL the app ended early"; cat "$root/app.err"; return 1; }
    sleep 0.1
  done
  return 1
}

window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name '^Vellora$' | head -n 1) ||
  { echo "FAIL no window titled Vellora"; cat "$root/app.err"; exit 1; }
echo "PASS window titled Vellora"
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "1280x820" ] || { echo "FAIL window size $geometry"; exit 1; }
echo "PASS window size 1280x820"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 900 by 620" <<<"$hints" || { echo "FAIL size hints: $hints"; exit 1; }
grep -q "maximum size" <<<"$hints" && { echo "FAIL a maximum size is set: $hints"; exit 1; }
echo "PASS minimum size 900x620 and no maximum"
icons=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
grep -q "Icon (32 x 32)" <<<"$icons" || { echo "FAIL window icon: $icons"; exit 1; }
echo "PASS window icon from the embedded artwork: $icons"

data_dir=$XDG_DATA_HOME/com.quintfold.vellora
wait_for 30 test -d "$data_dir" || { echo "FAIL the setup hook did not create $data_dir"; exit 1; }
echo "PASS data directory created"
if [ -f "$front_end/index.html" ]; then
  wait_for 30 test -f "$data_dir/settings.json" ||
    { echo "FAIL the page made no first call (no settings.json)"; cat "$root/app.err"; exit 1; }
  echo "PASS the page's first command call wrote settings.json"
fi

# The page draws after its first replies; wait until the window is not one flat colour.
position=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/+\1+\2/p')
nonblank() {
  import -window root -crop "$geometry$position" +repage "$shots/app_smoke.png" 2>/dev/null &&
    awk -v d="$(convert "$shots/app_smoke.png" -format '%[fx:standard_deviation]' info:)" \
      'BEGIN { exit !(d > 0.05) }'
}
wait_for 20 nonblank || { echo "FAIL the screen stayed blank"; exit 1; }
echo "PASS screenshot is not blank ($shots/app_smoke.png)"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "FAIL exit status $status after SIGTERM"; cat "$root/app.err"; exit 1; }
echo "PASS clean exit"
