#!/usr/bin/env bash
# Builds the fuzzers of the list reader of files (XML lists, binary lists)
# with clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs one over its kept corpus:
#   platform/plist/fuzz/run.sh xml|binary [seconds, default 600] [extra libFuzzer flags]
# The seeds (make_seeds.cc) run beside the kept corpus; they and the new
# inputs gather in a scratch folder, and when the run ends only those that
# reach code the kept corpus does not are added to fuzz/corpus/<kind>
# (libFuzzer's merge).
# Failing inputs land in fuzz/found. Both are replayed by plist_fuzz_test
# in CI. Needs clang and its compiler-rt (Debian: clang-14,
# libclang-rt-14-dev) and libexpat1-dev; not part of CI.
set -euo pipefail
kind=${1:?xml or binary}
case "$kind" in xml | binary) ;; *) echo "xml or binary, not $kind" >&2; exit 2 ;; esac
shift
seconds=${1:-600}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
plist=$(cd "$here/.." && pwd)
platform=$(cd "$plist/.." && pwd)
out=${PLIST_FUZZ_BUILD:-$platform/../build-fuzz}
mkdir -p "$out" "$here/corpus/xml" "$here/corpus/binary" "$here/found"
# The reader opens its files through the kept-file layer.
sources=("$here/list_fuzz_one.cc" "$plist"/src/*.cc "$platform"/keptfile/src/*.cc)
flags=(-std=c++20 -O1 -g -fno-sanitize-recover=undefined
  -I"$plist/inc" -I"$plist/src" -I"$plist/tests" -I"$here" -I"$platform/scoped_fd/inc" -I"$platform/keptfile/inc")
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined "$here/${kind}_list_fuzzer.cc" "${sources[@]}" -lexpat \
  -o "$out/${kind}_list_fuzzer"
scratch=$(mktemp -d)
seeds=$(mktemp -d)
trap 'rm -rf "$scratch" "$seeds"' EXIT
clang++ "${flags[@]}" "$here/make_seeds.cc" "$plist"/src/*.cc "$platform"/keptfile/src/*.cc -lexpat -o "$out/make_seeds"
mkdir -p "$seeds/xml" "$seeds/binary"
"$out/make_seeds" "$seeds/xml" "$seeds/binary"
cp "$seeds/$kind"/* "$scratch/"
# Inputs up to 64 KiB; -rss_limit_mb catches a reader that expands,
# -timeout one that stalls (generous: a busy machine makes a sanitized
# read of the largest inputs slow, not endless). A binary list of a few
# hundred bytes may stand for the most values the bounds allow, which the
# sanitized reader builds in seconds: such inputs are not kept as slow.
"$out/${kind}_list_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=60 -report_slow_units=60 \
  -rss_limit_mb=2048 \
  -dict="$here/$kind.dict" -artifact_prefix="$here/found/" -print_final_stats=1 "$@" "$scratch" "$here/corpus/$kind"
"$out/${kind}_list_fuzzer" -merge=1 -max_len=65536 -timeout=60 -rss_limit_mb=2048 "$here/corpus/$kind" "$scratch"
