#!/usr/bin/env bash
# Builds and runs the test suite three ways: a normal build (warnings are
# errors), AddressSanitizer + UndefinedBehaviorSanitizer over everything,
# and ThreadSanitizer over the tests labelled "threaded" (only those are
# built there). Optimisation and debug-info levels are chosen for build time:
# CI has few cores and the builds are most of the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

# suite <build-dir> <label or ""> <build command...>
suite() {
  local dir=$1 label=$2
  shift 2
  echo "== $dir: build"
  "$@"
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

suite build "" ./scripts/build-main.sh build
suite build-asan "" ./scripts/build.sh build-asan -DORBION_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
BUILD_TARGET=threaded_tests suite build-tsan threaded ./scripts/build.sh build-tsan \
  -DORBION_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
echo "== all suites passed"
