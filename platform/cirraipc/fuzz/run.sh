#!/usr/bin/env bash
# Builds the keyed-archive decoder's fuzzer (with the link's frame reader)
# with clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs it over the kept corpus.
#   platform/cirraipc/fuzz/run.sh [seconds, default 600] [extra libFuzzer flags]
# New corpus entries land in fuzz/corpus; failing inputs in fuzz/found.
# Both are replayed by cirraipc_test in CI. Needs clang and its
# compiler-rt (Debian: clang, libclang-rt-dev) and libplist-dev; not part
# of CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
module=$(cd "$here/.." && pwd)
platform=$(cd "$module/.." && pwd)
seconds=${1:-600}
shift || true
out=${CIRRAIPC_FUZZ_BUILD:-$platform/../build-fuzz}
mkdir -p "$out" "$here/corpus" "$here/found"
plist=$platform/plist
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$module/inc" -I"$module/src" -I"$here" -I"$plist/inc" -I"$plist/src" -I"$platform/scoped_fd/inc" \
  $(pkg-config --cflags libplist-2.0) \
  "$here/keyed_archive_fuzzer.cc" "$here/archive_fuzz_one.cc" "$module/src/frame_codec.cc" \
  "$plist/src/plist_value.cc" "$plist/src/plist_node.cc" "$plist/src/binary_list.cc" "$plist/src/plist_bounds.cc" \
  "$plist/src/xml_bounds.cc" "$plist/src/plist_io.cc" "$plist/src/keyed_archive.cc" "$plist/src/archive_decoder.cc" \
  $(pkg-config --libs libplist-2.0) \
  -o "$out/keyed_archive_fuzzer"
# Inputs up to about twice the largest seed; -rss_limit_mb catches a
# decoder that expands, -timeout one that stalls (generous: a busy machine
# makes a sanitized decode of the largest inputs slow, not endless). The
# dictionary gives the mutations the pieces of XML, binary lists and
# archives, so that they reach the XML checks and the archive's fields.
"$out/keyed_archive_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=2048 \
  -dict="$here/plist.dict" -artifact_prefix="$here/found/" -print_final_stats=1 "$@" "$here/corpus"
