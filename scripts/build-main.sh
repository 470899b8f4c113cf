#!/usr/bin/env bash
# build-main.sh [build-dir]: the main build folder, shared by `make demo` and
# the normal test suite so neither rebuilds what the other built. Optimised
# (-O2: CMake's -O3 costs build time and trips false warnings in g++ 12's
# string code), without debug information (the sanitizer builds carry it),
# warnings as errors.
set -euo pipefail
exec "$(dirname "$0")/build.sh" "${1:-build}" \
  -DCMAKE_BUILD_TYPE=Release -DORBION_WERROR=ON \
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
