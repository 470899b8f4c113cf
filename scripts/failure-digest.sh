#!/usr/bin/env bash
# failure-digest.sh <build-dir>: the failure lines of the tests that did not
# pass in the folder's last CTest run, a few each. A run prints every
# failed test's whole output as it ends, hundreds of lines above the run's
# end; a CI page often shows only the end, so the run repeats this there.
set -euo pipefail
log=${1:?build folder}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  function flush() {
    if (name == "" || passed) return
    print "---- " name
    if (n == 0) print "(no failure line in its output; see its whole output above)"
    for (i = 1; i <= n; i++) print kept[i]
  }
  /^[0-9]+\/[0-9]+ Testing: / {
    flush()
    name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
    passed = 0; n = 0; follow = 0
    next
  }
  /^Test Passed\.$/ { passed = 1; next }
  /^<end of output>$/ { follow = 0; next }
  n >= 40 { next }
  # gtest: a failure line and the explanation under it; an exception the
  # test did not catch; a sanitizer report.
  /: Failure$/ { follow = 10 }
  /what\(\)|C\+\+ exception|Sanitizer|runtime error:|\[  FAILED  \]/ && follow == 0 { kept[++n] = $0; next }
  follow > 0 { kept[++n] = $0; follow-- }
  END { flush() }
' "$log"
