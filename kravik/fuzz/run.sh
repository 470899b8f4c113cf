#!/usr/bin/env bash
# Builds the reader's fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it over the kept corpus.
#   kravik/fuzz/run.sh [seconds, default 600] [extra libFuzzer flags]
# New corpus entries land in kravik/fuzz/corpus; crashing inputs in
# kravik/fuzz/found. Both are replayed by kravik_codec_test in CI.
# Needs clang and its compiler-rt (Debian: clang, libclang-rt-dev); not
# part of CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-600}
shift || true
out=${KRAVIK_FUZZ_BUILD:-$root/../build-fuzz}
mkdir -p "$out" "$here/corpus" "$here/found"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/inc" -I"$root/src" -I"$here" \
  "$here/quor_reader_fuzzer.cc" "$here/quor_fuzz_one.cc" \
  "$root/src/quor_stream.cc" "$root/src/quor_object.cc" "$root/src/quor_structs.cc" \
  "$root/src/krv_console_store.cc" "$root/src/krv_files.cc" "$root/src/krv_config.cc" \
  -o "$out/quor_reader_fuzzer"
# The reporter's diagnostics go to a throw-away home.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home "$out/quor_reader_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$here/found/" -print_final_stats=1 "$@" "$here/corpus"
