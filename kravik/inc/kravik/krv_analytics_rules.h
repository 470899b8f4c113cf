#pragma once

// Session analytics' rules as pure functions: what each life-cycle event
// does to the start counting, the closing of a foreground period, the
// last-period map, which starts make a summary, the trim of pending
// summaries and the upload decision. krv_analytics_manager applies them to
// the clocks and the store.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kravik/quor_structs.h"

namespace kravik {

// The pending package keeps the newest 50 summaries; with this job's own a
// request carries at most 51.
inline constexpr size_t kKRVMaxPendingSummaries = 50;

// A moment as two clocks saw it: the wall clock for the times that are
// reported (milliseconds since 1970, 0 for none) and the monotonic clock for
// lengths, so that a step of the wall clock never makes a foreground period
// longer, shorter or negative. A wall time read back from the store (another
// run's) has no monotonic reading.
struct KRVMoment {
  int64_t wallMs = 0;
  std::optional<int64_t> steadyMs;
};

// The flags the life-cycle events change.
struct KRVAnalyticsState {
  bool coldStart = true;
  bool inProgress = false;  // inside a foreground period
};

enum class KRVLifecycleAction {
  kNone,
  kHotStart,      // close the last period, start a new one, record a summary
  kMarkInactive,  // the foreground period ends now
  kTerminate,     // an orderly end: the start-up crash counter goes back to 0
};

// Applies life-cycle event 1-6 to `state` and names what the caller must do;
// other numbers change nothing.
KRVLifecycleAction KRVApplyLifecycleEvent(KRVAnalyticsState& state, int64_t event);

// The last completed foreground period; all zero when there is none.
struct KRVClosedPeriod {
  int64_t previousActive = 0;
  int64_t previousInActive = 0;
  int64_t previousUsedTime = 0;  // milliseconds
  bool closed() const { return previousActive != 0 && previousInActive != 0 && previousUsedTime != 0; }
};

// A period from `active` to `inactive` closes when both are set and the
// first comes before the second; order and length come from the monotonic
// clock when both moments have it, else from the wall clock.
KRVClosedPeriod KRVCloseForegroundPeriod(const KRVMoment& active, const KRVMoment& inactive);

// "F02", "F03", "F05", "F04", "F07"; empty unless the period closed. The
// wall times are corrected by the service's clock difference `timeDelta`.
KRVStringMap KRVLastSessionUseInfo(const KRVClosedPeriod& period, bool crashedLastSession, int64_t timeDelta);

// A cold start is always summarized; a hot one only when a stored strategy
// allows user information (`enableUserInfo`, nothing when none is stored).
bool KRVShouldSummarize(const std::optional<bool>& enableUserInfo, bool coldStart);

// The pending summaries sorted by start time, oldest first, and cut to the
// newest 50; `dropped` gets how many were cut.
std::vector<KRVSummaryInfo> KRVTrimPendingSummaries(std::vector<KRVSummaryInfo> list, size_t* dropped);

struct KRVUploadDecisionInput {
  bool hasSummary = true;
  bool coldStart = false;
  size_t packageCount = 0;         // summaries the request would carry
  int64_t eventRecordCount = 0;    // the strategy's n (0 when none)
  int64_t eventTimeInterval = 0;   // the strategy's t, seconds (0 when none)
  std::optional<int64_t> msSinceLaunch;  // since the module was enabled
};
enum class KRVUploadDecision { kNoSummary, kColdStart, kEnoughRecords, kIntervalPassed, kWait };
KRVUploadDecision KRVDecideAnalyticsUpload(const KRVUploadDecisionInput& input);
inline bool KRVUploads(KRVUploadDecision decision) { return decision != KRVUploadDecision::kWait; }

}  // namespace kravik
