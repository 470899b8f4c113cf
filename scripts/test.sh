#!/usr/bin/env bash
# Builds and runs the test suite three ways: a normal build (warnings are
# errors), AddressSanitizer + UndefinedBehaviorSanitizer over everything,
# and ThreadSanitizer over the tests labelled "threaded" (only those are
# built there). Optimisation and debug-info levels are chosen for build time:
# CI has few cores and the builds are most of the run. The sanitizer builds
# are clang's: unoptimised and instrumented, clang compiles the
# AddressSanitizer build with about a fifth less CPU than g++, and its
# programs start with about half the CPU, which a suite of a thousand short
# processes feels; the ThreadSanitizer build and suite take about a tenth
# and a seventh less. g++ stays the compiler of the normal build.
#
# The builds keep every core busy, and so does the AddressSanitizer suite;
# the normal and ThreadSanitizer suites leave cores idle (their tests wait
# on the programs they start, X servers, sockets). Once the normal build is
# done, the two sanitizer builds run one after the other at a lower
# priority beside those two suites: the ThreadSanitizer build (the smaller)
# beside the normal tests, the AddressSanitizer build beside the
# ThreadSanitizer tests; the AddressSanitizer suite runs last, alone. Run
# beside a build, it took twice its time alone, and the build a third more
# CPU. The tests must hold beside such a load anyway. Not the lowest priority:
# on a machine that other work keeps busy, a build at nice 19 gets about
# one part in seventy of a core and would not end within CI's time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

# The reporter's code is both in each program and in the shared library
# CRCommon (which carries the client runtime for its downloader), whose
# references bind to the program's copy: clang's AddressSanitizer sees each
# of those globals registered twice. Level 1 still reports two definitions
# of one name that differ.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

sanitizer_cc=$(command -v clang-14)
sanitizer_cxx=$(command -v clang++-14)
# clang takes its memory from the C library's allocator, which may ask for
# it in 2 MiB pages: a compile then takes about a seventh of the page
# faults, and a sanitizer build about a quarter less CPU on machines where
# a page fault is dear (virtual machines). It changes nothing else; without
# transparent huge pages it does nothing. (g++ maps most of its memory
# itself, and is slower with it.)
clang_env=(env "GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1")
clang_settings=("-DCMAKE_C_COMPILER=$sanitizer_cc" "-DCMAKE_CXX_COMPILER=$sanitizer_cxx")
asan_build=("${clang_env[@]}" ./scripts/build.sh build-asan
  -DORBION_SANITIZE=address,undefined -DORBION_BENCHMARKS=OFF "${clang_settings[@]}"
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
tsan_build=("${clang_env[@]}" BUILD_TARGET=threaded_tests ./scripts/build.sh build-tsan
  -DORBION_SANITIZE=thread -DORBION_BENCHMARKS=OFF "${clang_settings[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1")
# CMake cannot change the compiler of a configured folder: one configured
# with another compiler starts afresh.
for dir in build-asan build-tsan; do
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$sanitizer_cxx" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
done

# timed <label> <command...>: runs the command and prints its wall and CPU
# time (the command's and its children's), so every run tells where CI's
# time goes.
timed() {
  local label=$1
  shift
  TIMEFORMAT="== $label took %0R s (CPU %0U s user, %0S s system)"
  time "$@"
}

# Runs the tests of <build-dir> (those labelled <label>, when given).
run_tests() {
  local dir=$1 label=${2:-}
  echo "== $dir: test"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300)
  if [ -n "$label" ]; then
    args+=(-L "$label")
  fi
  if ! timed "$dir: tests" ctest "${args[@]}"; then
    echo "== $dir: what failed, once more"
    ./scripts/failure-digest.sh "$dir"
    return 1
  fi
}

# The sanitizer builds in the background, one after the other; each leaves
# its output in <build-dir>/build.log and its exit status in
# <build-dir>/build.status.
background_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  rm -f "$dir/build.status"
  local status=0
  timed "$dir: build" nice -n 5 "$@" >"$dir/build.log" 2>&1 || status=$?
  echo "$status" >"$dir/build.status"
  return "$status"
}

# Waits for <build-dir>'s background build, shows its output, and fails
# when the build failed.
await_build() {
  local dir=$1
  while [ ! -e "$dir/build.status" ]; do
    if ! kill -0 "$builds" 2>/dev/null && [ ! -e "$dir/build.status" ]; then
      echo "== $dir: the background builds ended without a result"
      return 1
    fi
    sleep 1
  done
  echo "== $dir: build"
  cat "$dir/build.log"
  if [ "$(cat "$dir/build.status")" != 0 ]; then
    echo "== $dir: build failed"
    return 1
  fi
}

echo "== build: build"
timed "build: build" ./scripts/build-main.sh build

rm -f build-asan/build.status build-tsan/build.status
(background_build build-tsan "${tsan_build[@]}" && background_build build-asan "${asan_build[@]}") &
builds=$!
# A failed suite ends the run: the builds still running go with it.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" || true); do
    kill_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}
trap 'kill_tree $builds' EXIT

run_tests build
await_build build-tsan
run_tests build-tsan threaded
await_build build-asan
run_tests build-asan
wait "$builds"
trap - EXIT
echo "== all suites passed"
