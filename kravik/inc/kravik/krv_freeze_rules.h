#pragma once

// The freeze monitor's rules as pure functions: its threshold (from the
// stored strategy's "B3" and the configured timeout), the freeze test of
// one tick, and the freeze report made from a snapshot of all threads.
// The monitor (krv_main_runloop_monitor) applies them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kravik/krv_crash_scene.h"
#include "kravik/quor_structs.h"

namespace kravik {

inline constexpr double kKRVFreezeDefaultThresholdMs = 400;
inline constexpr int64_t kKRVFreezeTickMs = 97;

// A threshold in milliseconds is taken only strictly between 199 and
// 10000: below, every tick of a busy loop would be a freeze; above, no
// freeze would ever be seen.
bool KRVFreezeThresholdInRange(double milliseconds);
// A strategy's "B3" (decimal text, read as a 32-bit integer) in range
// replaces `current`; a missing, unreadable or out-of-range one keeps it.
double KRVFreezeThresholdFromStrategy(const std::optional<KRVStringMap>& valueMap, double current);
// At the monitor's construction: 400 ms, then the stored strategy's "B3",
// then the configured timeout (seconds) times 1000 when in range.
double KRVFreezeThresholdAtStart(const std::optional<KRVStringMap>& storedValueMap, double configuredTimeoutSeconds);

// One tick's view of the main loop. Times are microseconds of the
// monotonic clock, so a step of the wall clock is never a freeze.
struct KRVFreezeTick {
  uint64_t activity = 0;      // the last main-loop activity seen
  double durationMs = 0;      // time in that activity, in ticks of 97 ms
  double thresholdMs = kKRVFreezeDefaultThresholdMs;
  bool eventStart = false;    // an event is being handled now
  int64_t eventStartUs = 0;   // when it began; 0 for never
  int64_t nowUs = 0;
};
enum class KRVFreezeCause { kNone, kRunloop, kEvent };
KRVFreezeCause KRVFreezeCheck(const KRVFreezeTick& tick);

// A main-thread stack as the monitor compares it: the return addresses in
// decimal, joined with "\n".
std::string KRVJoinedReturnAddresses(const std::vector<uint64_t>& addresses);
// What makes two looks at the main thread one frozen stack: its return
// addresses without the innermost one. That one is the instruction the
// thread was stopped at, which moves between looks at one freeze (a loop
// in the innermost function; a system call the kernel will restart shows
// its own instruction, one it ends shows the next).
std::string KRVFrozenStackKey(const std::vector<uint64_t>& addresses);

// The freeze report ("103", "NotSmoothFrameException") of a snapshot of
// all threads: every thread's stack under its index and name, the first
// thread's as the report's stack, the loaded images. `symbolicated` picks
// the symbolicated lines over the raw frames for the stack map.
KRVExceptionUpload KRVFreezeReportOf(const KRVCrashReport& record, bool symbolicated, const std::string& uuid);

}  // namespace kravik
