#!/usr/bin/env bash
# before_after.sh <commit> [build folder, default build] [filter]: runs
# plist_read_bench against the property-list reader of <commit> and against
# this tree's (the build folder's plist_read_bench), each benchmark (those
# the filter, a regular expression, matches; all by default) in a process
# of its own, so that a shape that crashes a reader ends only its own run
# (shown as "crash" with the signal).
# The earlier reader is built by hand from the commit's platform/plist
# sources with this tree's benchmark file; it links libplist (libplist-dev)
# and expat when the commit's sources need them. Not part of CI.
set -euo pipefail
commit=${1:?commit}
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
filter=${3:-.}
after=$build/platform/plist/bench/plist_read_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The kept files' layer, which later readers open their files through.
parts=(platform/plist platform/scoped_fd)
if git -C "$root" cat-file -e "$commit:platform/keptfile" 2>/dev/null; then parts+=(platform/keptfile); fi
git -C "$root" archive "$commit" "${parts[@]}" | tar -x -C "$work"
old=$work/platform/plist
kept=$work/platform/keptfile
before=$work/plist_read_bench_before
libs=()
if pkg-config --exists libplist-2.0; then libs+=($(pkg-config --cflags --libs libplist-2.0)); fi
g++ -std=c++20 -O2 -DNDEBUG -w -I"$old/inc" -I"$old/src" -I"$work/platform/scoped_fd/inc" -I"$kept/inc" \
  -I"$root/platform/plist/tests" -I"$root/platform/cirraipc/bench" \
  "$root/platform/plist/bench/plist_read_bench.cc" "$old"/src/*.cc $(ls "$kept"/src/*.cc 2>/dev/null) \
  "$root/platform/cirraipc/bench/heap_peak.cc" "${libs[@]}" -lexpat -lbenchmark -lpthread -o "$before"

run() {
  local label=$1 program=$2 name=$3 status=0
  local out
  out=$("$program" --benchmark_filter="^${name}\$" 2>&1) || status=$?
  if [ "$status" -gt 128 ]; then
    echo "$label $name: crash (signal $((status - 128)))"
  else
    echo "$out" | grep -F "$name" | sed "s|^|$label |"
  fi
}

"$after" --benchmark_list_tests --benchmark_filter="$filter" | while read -r name; do
  run before "$before" "$name"
  run after "$after" "$name"
done
