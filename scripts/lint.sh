#!/usr/bin/env bash
# The house rules that tools can check: clang-format over every C++ file the
# tree holds (the layout of .clang-format), then clang-tidy over every source
# of a configured build (the names, casts, owners and overrides of
# .clang-tidy). Any difference or finding fails the run. clang-tidy needs the
# build's compile_commands.json: ./scripts/test.sh makes build/default.
#
# usage: scripts/lint.sh [BUILD_DIR]        (default: build/default)
#        scripts/lint.sh --fix-format       rewrites the files clang-format would change
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null

sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h'
  else
    find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}

if [[ "${1:-}" == "--fix-format" ]]; then
  sources | xargs -0 clang-format -i
  exit 0
fi
build="${1:-build/default}"
if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "lint: no $build/compile_commands.json: configure that build first (./scripts/test.sh)" >&2
  exit 2
fi

echo "== mutexes"
# A mutex is a Platform::TMutex, which the thread-safety analysis follows;
# std::mutex and its locks appear in Mutex.h alone.
if sources | xargs -0 grep -n -E 'std::(mutex|lock_guard|unique_lock|scoped_lock)\b' | grep -v '^platform/runtime/Mutex.h:'; then
  echo "lint: use Platform::TMutex and Platform::TMutexLock (platform/runtime/Mutex.h)" >&2
  exit 1
fi
echo "== clang-format"
sources | xargs -0 clang-format --dry-run -Werror
echo "== clang-tidy"
# The default preset's compile commands are g++'s; clang-tidy is told to let
# g++'s own warning options pass.
run-clang-tidy -p "$build" -quiet -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/(platform|config|service|tools|tests|bench|fuzz|demo|Vexnorcron)" > "$build/clang-tidy.log" 2>&1 ||
  { sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E -A3 '(warning|error):' >&2; exit 1; }
echo "clang-tidy: no findings"
