/*
 * Decides what the usage statistics do, without storing or sending anything. The first function
 * turns lifecycle event numbers into an action and keeps two flags in the caller's state; the
 * others work from their arguments alone. A foreground period is measured from two moments, then
 * turned into text fields for the report. Pending summaries are trimmed to a limit, and the last
 * function says whether they go out now.
 */
#include "kravik/krv_analytics_rules.h"

#include <algorithm>
#include <string>

namespace kravik {

KRVLifecycleAction KRVApplyLifecycleEvent(KRVAnalyticsState& state, int64_t event) {
  switch (event) {
    case 1:  // did enter background
      state.inProgress = false;
      state.coldStart = false;
      return KRVLifecycleAction::kNone;
    case 2:  // will enter foreground
    case 3:  // did finish launching
      return KRVLifecycleAction::kNone;
    case 4:  // did become active: the activation right after enabling is absorbed
      // inProgress lets one hot start through per foreground stretch: 4, 4 gives at most one, and
      // only 1, 5 or 6 clears the flag so that the next 4 counts again.
      if (state.inProgress) return KRVLifecycleAction::kNone;
      state.inProgress = true;
      return KRVLifecycleAction::kHotStart;
    case 5:  // will resign active
      state.inProgress = false;
      state.coldStart = false;
      return KRVLifecycleAction::kMarkInactive;
    case 6:  // will terminate
      state.inProgress = false;
      state.coldStart = false;
      return KRVLifecycleAction::kTerminate;
    default:
      return KRVLifecycleAction::kNone;
  }
}

// The steady clock is preferred because the wall clock can be set while the program runs. Steady
// 50 to 4050 gives 4000 ms used even if the wall clock moved by 8000. Both moments need a steady
// reading, or the wall times are subtracted. A zero wall time or a span of zero or less gives the
// default period.
KRVClosedPeriod KRVCloseForegroundPeriod(const KRVMoment& active, const KRVMoment& inactive) {
  KRVClosedPeriod period;
  if (active.wallMs == 0 || inactive.wallMs == 0) return period;
  int64_t used = 0;
  if (active.steadyMs && inactive.steadyMs) {
    used = *inactive.steadyMs - *active.steadyMs;
  } else {
    used = inactive.wallMs - active.wallMs;
  }
  if (used <= 0) return period;
  period.previousActive = active.wallMs;
  period.previousInActive = inactive.wallMs;
  period.previousUsedTime = used;
  return period;
}

// Both wall times are shifted by timeDelta, the duration is not: previousActive 1000 with
// timeDelta 50 gives "1050" in F02 and F04.
KRVStringMap KRVLastSessionUseInfo(const KRVClosedPeriod& period, bool crashedLastSession, int64_t timeDelta) {
  if (!period.closed()) return {};
  std::string start = std::to_string(timeDelta + period.previousActive);
  return {{"F02", start},
          {"F03", std::to_string(timeDelta + period.previousInActive)},
          {"F05", std::to_string(period.previousUsedTime)},
          {"F04", start},
          {"F07", crashedLastSession ? "1" : "0"}};
}

bool KRVShouldSummarize(const std::optional<bool>& enableUserInfo, bool coldStart) {
  return coldStart || enableUserInfo.value_or(false);
}

// The oldest summaries are dropped first. The sort is stable, so of two with the same startTime
// the one earlier in the list goes first.
std::vector<KRVSummaryInfo> KRVTrimPendingSummaries(std::vector<KRVSummaryInfo> list, size_t* dropped) {
  std::stable_sort(list.begin(), list.end(),
                   [](const KRVSummaryInfo& a, const KRVSummaryInfo& b) { return a.startTime < b.startTime; });
  // The comparison comes before the subtraction because size_t would wrap for a list shorter than
  // the limit.
  size_t cut = list.size() > kKRVMaxPendingSummaries ? list.size() - kKRVMaxPendingSummaries : 0;
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
  if (dropped) *dropped = cut;
  return list;
}

// The order of the tests picks the reason given: a cold start wins over a full count, and the
// count over the interval.
KRVUploadDecision KRVDecideAnalyticsUpload(const KRVUploadDecisionInput& input) {
  if (!input.hasSummary) return KRVUploadDecision::kNoSummary;
  if (input.coldStart) return KRVUploadDecision::kColdStart;
  // Before the first strategy n is 0: every summary goes at once.
  if (input.eventRecordCount <= 0 || input.packageCount >= static_cast<uint64_t>(input.eventRecordCount)) {
    return KRVUploadDecision::kEnoughRecords;
  }
  // Unsigned, as the service's interval is: a negative one never passes.
  if (input.msSinceLaunch &&
      static_cast<uint64_t>(*input.msSinceLaunch) >= static_cast<uint64_t>(input.eventTimeInterval) * 1000u) {
    // The interval is multiplied by 1000 to compare with milliseconds: with 60, a launch 59999 ms
    // ago still waits and 60000 passes. Without msSinceLaunch this test is skipped.
    return KRVUploadDecision::kIntervalPassed;
  }
  return KRVUploadDecision::kWait;
}

}  // namespace kravik
