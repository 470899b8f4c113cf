#!/usr/bin/env bash
# Builds the command link body's libFuzzer target (the keyed-archive
# decoder, the frame reader and the engine) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, in a build folder of its own with every
# library instrumented for coverage, and runs it over the kept corpus.
#   platform/cirraipc/fuzz/run.sh [seconds, default 600] [extra libFuzzer flags]
# New corpus entries land in fuzz/corpus; failing inputs in fuzz/found.
# Both are replayed by cirraipc_test in CI. Needs clang-14 and its
# compiler-rt (Debian: clang-14, libclang-rt-14-dev); not part of CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
seconds=${1:-600}
shift || true
out=${CIRRAIPC_FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$here/corpus" "$here/found"
# The sanitizers' static runtimes (libFuzzer's own is static): not the
# project's sanitizer setting, which links the shared one.
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORBION_BENCHMARKS=OFF -DCIRRAIPC_FUZZER=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
  "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$out" --target keyed_archive_fuzzer
# Inputs up to about twice the largest seed; -rss_limit_mb catches a
# decoder that expands, -timeout one that stalls (generous: a busy machine
# makes a sanitized decode of the largest inputs slow, not endless). The
# dictionary gives the mutations the pieces of binary lists and archives,
# so that they reach the archive's fields and classes.
"$out/platform/cirraipc/fuzz/keyed_archive_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
  -rss_limit_mb=2048 -dict="$here/plist.dict" -artifact_prefix="$here/found/" -print_final_stats=1 "$@" "$here/corpus"
