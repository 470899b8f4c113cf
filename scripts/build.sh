#!/usr/bin/env bash
# build.sh <build-dir> [extra cmake arguments]: configure (once) and build.
set -euo pipefail
dir=${1:?build folder}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" -- -k 0
