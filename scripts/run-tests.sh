#!/usr/bin/env bash
# Every test suite of the project, in the order a failure is cheapest to read:
# the formatting, the core under the sanitizers, the fuzzers, the whole native build (unit and
# functional), the page in Chromium, the application end to end. Any failing
# suite fails the run; all suites run either way.
#
#   scripts/run-tests.sh [format|asan|fuzz|native|web|e2e ...]
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()

suite() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

# The repository's .clang-format over every C and C++ file git knows.
format() {
  local drift=()
  while IFS= read -r file; do
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || drift+=("$file")
  done < <(git ls-files '*.c' '*.cc' '*.h')
  [ ${#drift[@]} -eq 0 ] && return 0
  echo "not formatted (clang-format -i fixes them): ${drift[*]}"
  return 1
}

asan() {
  cmake -S native -B build/asan -DCMAKE_BUILD_TYPE=Debug -DVELLORA_SANITIZE=ON -DVELLORA_SHELL=OFF >/dev/null &&
    cmake --build build/asan -j "$jobs" &&
    scripts/test-session.sh ctest --test-dir build/asan -L unit --output-on-failure -j "$jobs"
}

fuzz() {
  [ -d native/tests/fuzz ] && ls native/tests/fuzz/*_fuzz.cc >/dev/null 2>&1 || { echo "no fuzz targets"; return 0; }
  cmake -S native -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELLORA_FUZZ=ON \
    -DVELLORA_SHELL=OFF -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build build/fuzz -j "$jobs" && scripts/run-fuzzers.sh build/fuzz "${FUZZ_SECONDS:-20}"
}

native() {
  # The benchmarks are not run here, but built, so a change cannot leave them behind.
  cmake --build build/release -j "$jobs" --target benches &&
    scripts/test-session.sh ctest --test-dir build/release --output-on-failure -j "$jobs"
}

web() {
  # The page's scripts and the shell's injected ones are linted first.
  node_modules/.bin/eslint src native/src/shell/scripts || return 1
  [ -n "$(ls tests/web/*.test.mjs 2>/dev/null)" ] || { echo "no page tests"; return 0; }
  node --test --test-concurrency=4 tests/web/
}

e2e() {
  [ -n "$(ls tests/e2e/*.test.mjs 2>/dev/null)" ] || { echo "no end-to-end tests"; return 0; }
  scripts/test-session.sh node --test --test-concurrency=1 tests/e2e/
}

# With no argument every suite runs; otherwise only those named (asan, fuzz,
# native, web, e2e), in the order above.
declare -A titles=([format]="formatting" [asan]="core under ASan+UBSan" [fuzz]="fuzzers" [native]="native tests" [web]="page tests"
  [e2e]="end-to-end tests")
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=(format asan fuzz native web e2e)
for name in "${chosen[@]}"; do
  [ -n "${titles[$name]:-}" ] || { echo "unknown suite: $name (format, asan, fuzz, native, web, e2e)"; exit 2; }
done
for name in format asan fuzz native web e2e; do
  [[ " ${chosen[*]} " == *" $name "* ]] && suite "${titles[$name]}" "$name"
done

total=${#chosen[@]}
echo "suites: $((total - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
