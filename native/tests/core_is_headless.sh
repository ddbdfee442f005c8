#!/bin/sh
# The core's layers point one way, base below platform below lib below
# providers below commands, and only the shell knows GTK and WebKit; the Linux
# backend of platform/ alone may use GLib and libsecret. Prints every include
# that breaks that and fails.
#
#   core_is_headless.sh SRC_DIR
src=$1
status=0

# refuse RULE DIR PATTERN [GREP OPTION...]: no line in DIR matches the Perl
# regular expression PATTERN.
refuse() {
  rule=$1 dir=$2 pattern=$3
  shift 3
  if grep -rnP "$@" -- "$pattern" "$dir"; then
    echo "^ $rule"
    status=1
  fi
}

desktop='#\s*include\s*[<"](gtk|gdk|webkit|glib|gio|libsecret)'
project='#\s*include\s*"'
refuse "base/ uses the standard library and the OS only" "$src/base" \
  "$desktop|#\s*include\s*<(openssl|curl|simdjson)"
refuse "base/ includes no other project folder" "$src/base" "$project(?!base/)"
refuse "platform/ includes only base/ and platform/" "$src/platform" "$project(?!(base|platform)/)"
refuse "only platform/linux/ may use GLib and libsecret" "$src/platform" "$desktop" \
  --exclude-dir=linux
refuse "platform/linux/ never uses GTK or WebKit" "$src/platform/linux" \
  '#\s*include\s*[<"](gtk|gdk|webkit)'
for dir in lib providers commands; do
  refuse "the core never includes GTK, GLib, WebKit or libsecret" "$src/$dir" "$desktop"
done
refuse "lib/ is below providers/ and commands/" "$src/lib" "$project(providers|commands|shell)/"
refuse "providers/ is below commands/" "$src/providers" "$project(commands|shell)/"
refuse "commands/ is below the shell" "$src/commands" "$project"'shell/'
exit $status
