#!/usr/bin/env bash
# build.sh <build-dir> [extra cmake arguments]: configure and build.
# BUILD_TARGET, when set, builds only that target (and what it needs).
set -euo pipefail
dir=${1:?build folder}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
# Configured every time, so that the options given now (warnings as errors,
# sanitizers) hold even when another command configured the folder first.
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --target "${BUILD_TARGET:-all}" -- -k 0
