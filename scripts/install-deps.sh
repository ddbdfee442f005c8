#!/usr/bin/env bash
# Installs every Debian and npm package the project builds, runs and tests with.
# Idempotent: it asks apt only for what is missing, and npm only when the lock
# file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  # build
  build-essential cmake pkg-config clang-format clang lld libclang-rt-14-dev
  # core
  libsimdjson-dev libcurl4-openssl-dev libssl-dev ca-certificates libsecret-1-dev libglib2.0-dev
  # shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libfontconfig-dev
  # artwork
  librsvg2-bin icoutils icnsutils
  # tests
  googletest libgtest-dev libgmock-dev openssl
  xvfb xauth xdotool xclip x11-utils imagemagick dbus dbus-x11 gnome-keyring desktop-file-utils
  # xmodmap and xset: the typing tests' own key map entries and key repeat
  x11-xserver-utils
  chromium
  # the accessibility tests: the accessibility bus and its registry, GTK's bridge to it, and pyatspi
  # (Debian's Python, /usr/bin/python3) to read the window's tree as a screen reader does
  at-spi2-core libatk-adaptor python3-pyatspi
  # tests of composed text: an input-method daemon with a Vietnamese (m17n) and a Cangjie (table) engine;
  # the test session keeps GTK's plain input method for every other test
  ibus ibus-gtk3 ibus-m17n m17n-db ibus-table ibus-table-cangjie5
  # the Wayland rows: a headless compositor (scripts/test-session.sh starts it), a virtual keyboard, its
  # pictures; the pointer is sway's own seat commands, on a virtual pointer the session builds
  # (wayland-scanner, xkbcommon)
  sway wtype grim libwayland-bin libxkbcommon-dev
)
# The machine may bring its own Node.js with npm; Debian's is the fallback.
command -v node >/dev/null 2>&1 || debian_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || debian_packages+=(npm)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

stamp=node_modules/.install-stamp
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
