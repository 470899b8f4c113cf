#!/usr/bin/env bash
# Builds and runs the test suite three ways: a normal build (warnings are
# errors), AddressSanitizer + UndefinedBehaviorSanitizer over everything,
# and ThreadSanitizer over the tests labelled "threaded".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

run_suite() {
  local dir=$1 label=$2
  shift 2
  echo "== $dir: build"
  ./scripts/build.sh "$dir" "$@"
  echo "== $dir: test"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300)
  if [ -n "$label" ]; then
    args+=(-L "$label")
  fi
  ctest "${args[@]}"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_suite build "" -DORBION_WERROR=ON
run_suite build-asan "" -DORBION_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
run_suite build-tsan threaded -DORBION_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== all suites passed"
