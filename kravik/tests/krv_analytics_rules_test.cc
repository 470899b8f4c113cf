// Session analytics' rules from tables: life-cycle sequences, closing a
// foreground period on two clocks, the last-period map, which starts are
// summarized, the trim of pending summaries and the upload decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kravik/krv_analytics_rules.h"

namespace kravik {
namespace {

// Each case starts from the state left by enabling and feeds its events in order. A resignation
// clears both flags, and the next activation sets inProgress again and counts as a hot start, so
// 5, 4, 5, 4 gives two of them. An activation with inProgress still set gives none, which is why
// 4, 4, 4 stays at zero.
TEST(KRVAnalyticsRules, LifecycleSequencesAfterEnabling) {
  struct Case {
    const char* name;
    // Raw event numbers as the rule receives them. By the case names 4 is an activation, 5 a
    // resignation and 6 the termination; numbers outside the known ones must leave the state as it
    // was.
    std::vector<int64_t> events;
    int hotStarts;
    bool coldStart;
    bool inProgress;
    bool terminated;
  };
  const Case cases[] = {
      {"the activation right after enabling is absorbed", {3, 4}, 0, true, true, false},
      {"activations without a resignation", {4, 4, 4}, 0, true, true, false},
      {"resign then activate", {5, 4}, 1, false, true, false},
      {"background then activate", {1, 2, 4}, 1, false, true, false},
      {"two full periods", {5, 4, 5, 4}, 2, false, true, false},
      {"two resignations, one activation", {5, 5, 4}, 1, false, true, false},
      {"resigned and not back", {5}, 0, false, false, false},
      {"terminate", {6}, 0, false, false, true},
      {"unknown numbers change nothing", {0, 7, -1, 99}, 0, true, true, false},
      {"launching and foreground alone", {2, 3}, 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRVAnalyticsState state{true, true};  // as enabling leaves it
    int hot = 0;
    bool terminated = false;
    for (int64_t event : c.events) {
      // The call changes the state in place and returns what the caller has to do, so the order of
      // events matters and one state must serve the whole sequence.
      KRVLifecycleAction action = KRVApplyLifecycleEvent(state, event);
      hot += action == KRVLifecycleAction::kHotStart;
      // Kept once set, so an event after the termination could not hide it.
      terminated = terminated || action == KRVLifecycleAction::kTerminate;
    }
    EXPECT_EQ(hot, c.hotStarts);
    EXPECT_EQ(state.coldStart, c.coldStart);
    EXPECT_EQ(state.inProgress, c.inProgress);
    EXPECT_EQ(terminated, c.terminated);
  }
}

// The length comes from the monotonic readings when both moments have one, and from the wall times
// otherwise. A length that is not positive leaves the period unclosed.
TEST(KRVAnalyticsRules, ClosingAForegroundPeriod) {
  struct Case {
    const char* name;
    // Wall time in milliseconds first, then the monotonic reading, which may be absent. A wall
    // time of 0 stands for no time at all.
    KRVMoment active, inactive;
    int64_t used;  // 0: not closed
  };
  // In the second case the wall clock gives 400000 - 1000000, a negative length, yet the period
  // closes with 3050 - 50 = 3000. With one monotonic reading missing, 1002000 - 1000000 = 2000
  // counts instead.
  const Case cases[] = {
      {"both clocks", {1000000, 50}, {1003000, 3050}, 3000},
      {"the wall clock stepped back: the length is the monotonic one", {1000000, 50}, {400000, 3050}, 3000},
      {"the wall clock jumped ahead an hour", {1000000, 50}, {4601000, 1050}, 1000},
      {"wall times only (read back from the store)", {1000000, std::nullopt}, {1002500, std::nullopt}, 2500},
      {"one monotonic reading only: the wall clock decides", {1000000, 50}, {1002000, std::nullopt}, 2000},
      {"inactive before active", {1003000, 3050}, {1000000, 50}, 0},
      {"same moment", {1000000, 50}, {1000000, 50}, 0},
      {"no inactive time", {1000000, 50}, {0, std::nullopt}, 0},
      {"no active time", {0, std::nullopt}, {1000000, 50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRVClosedPeriod period = KRVCloseForegroundPeriod(c.active, c.inactive);
    EXPECT_EQ(period.previousUsedTime, c.used);
    EXPECT_EQ(period.closed(), c.used != 0);
    // A closed period keeps the wall times as they were given, even when they run backwards; only
    // the length is taken from the other clock.
    if (c.used != 0) {
      EXPECT_EQ(period.previousActive, c.active.wallMs);
      EXPECT_EQ(period.previousInActive, c.inactive.wallMs);
    }
  }
}

// The map holds text only. F02 and F04 both come from the period's start, F03 from its end and F05
// from its length, while F07 shows the flag as 0 or 1.
TEST(KRVAnalyticsRules, LastSessionUseInfo) {
  KRVClosedPeriod period;
  period.previousActive = 1700000000000;
  period.previousInActive = 1700000003000;
  period.previousUsedTime = 3000;
  EXPECT_EQ(KRVLastSessionUseInfo(period, false, 0),
            (KRVStringMap{{"F02", "1700000000000"},
                          {"F03", "1700000003000"},
                          {"F04", "1700000000000"},
                          {"F05", "3000"},
                          {"F07", "0"}}));
  // The difference is added to the points in time: 1700000000000 - 500 = 1699999999500 for the
  // start, and 1700000003000 - 500 = 1700000002500 for the end.
  KRVStringMap shifted = KRVLastSessionUseInfo(period, true, -500);
  EXPECT_EQ(shifted["F02"], "1699999999500");
  EXPECT_EQ(shifted["F04"], shifted["F02"]);
  EXPECT_EQ(shifted["F03"], "1700000002500");
  EXPECT_EQ(shifted["F05"], "3000");  // a length: the clock difference does not touch it
  EXPECT_EQ(shifted["F07"], "1");
  // A default period is not closed, so the map stays empty even though a flag and a difference are
  // passed.
  EXPECT_TRUE(KRVLastSessionUseInfo(KRVClosedPeriod(), true, 10).empty());
}

TEST(KRVAnalyticsRules, WhichStartsAreSummarized) {
  struct Case {
    // Three states: no strategy value, on and off. Having none acts like off, so only an explicit
    // true lets a hot start through, while a cold start is summarized in all three.
    std::optional<bool> enableUserInfo;
    bool coldStart;
    bool summarized;
  };
  const Case cases[] = {
      {std::nullopt, true, true},  {std::nullopt, false, false}, {true, true, true},
      {true, false, true},         {false, true, true},          {false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KRVShouldSummarize(c.enableUserInfo, c.coldStart), c.summarized)
        << "enableUserInfo " << (c.enableUserInfo ? (*c.enableUserInfo ? "true" : "false") : "none") << ", cold "
        << c.coldStart;
  }
}

std::vector<KRVSummaryInfo> Summaries(const std::vector<int64_t>& startTimes) {
  std::vector<KRVSummaryInfo> list;
  for (int64_t t : startTimes) {
    KRVSummaryInfo s;
    s.startTime = t;
    s.sessionId = std::to_string(t);
    list.push_back(s);
  }
  return list;
}

// Both ends are included, so Range(11, 60) has fifty entries.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t t = from; t <= to; ++t) out.push_back(t);
  return out;
}

TEST(KRVAnalyticsRules, PendingSummariesAreSortedAndTrimmedToTheNewestFifty) {
  std::vector<int64_t> shuffled = Range(1, 60);
  // Puts 30 down to 1 in front of 31 to 60. The oldest entries then sit in the middle, so cutting
  // the first ten without sorting would drop 30 to 21 instead of 1 to 10.
  std::reverse(shuffled.begin(), shuffled.begin() + 30);
  struct Case {
    const char* name;
    std::vector<int64_t> stored;
    std::vector<int64_t> kept;
    size_t dropped;
  };
  const Case cases[] = {
      {"none", {}, {}, 0},
      {"a few, out of order", {30, 10, 20}, {10, 20, 30}, 0},
      {"exactly fifty", Range(1, 50), Range(1, 50), 0},
      {"fifty-one", Range(1, 51), Range(2, 51), 1},
      {"sixty, partly reversed", shuffled, Range(11, 60), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no case expects, so the check also proves that the function writes 0 when
    // nothing is dropped.
    size_t dropped = 99;
    std::vector<KRVSummaryInfo> kept = KRVTrimPendingSummaries(Summaries(c.stored), &dropped);
    std::vector<int64_t> times;
    for (const KRVSummaryInfo& s : kept) times.push_back(s.startTime);
    EXPECT_EQ(times, c.kept);
    EXPECT_EQ(dropped, c.dropped);
  }
}

TEST(KRVAnalyticsRules, UploadDecision) {
  using D = KRVUploadDecision;
  struct Case {
    const char* name;
    // In order: whether there is a summary, whether the start was cold, the records at hand, the
    // number needed, the interval in seconds and the time passed in milliseconds, which may be
    // absent.
    KRVUploadDecisionInput input;
    D decision;
  };
  // The interval is in seconds and the time passed in milliseconds, so 600 is reached at exactly
  // 600000 and 599999 still waits. With 0 records needed, one record is already enough.
  const Case cases[] = {
      {"no summary: what is pending goes", {false, false, 3, 5, 600, 0}, D::kNoSummary},
      {"a cold start goes at once", {true, true, 1, 5, 600, 0}, D::kColdStart},
      {"before the first strategy (n = 0)", {true, false, 1, 0, 0, 0}, D::kEnoughRecords},
      {"five of five", {true, false, 5, 5, 600, 1000}, D::kEnoughRecords},
      {"four of five, 600 s passed", {true, false, 4, 5, 600, 600000}, D::kIntervalPassed},
      {"four of five, 599.999 s", {true, false, 4, 5, 600, 599999}, D::kWait},
      {"four of five, no launch time", {true, false, 4, 5, 600, std::nullopt}, D::kWait},
      {"a negative interval never passes", {true, false, 1, 5, -1, 1000000000}, D::kWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KRVDecideAnalyticsUpload(c.input), c.decision);
    // KRVUploads reduces the decision to yes or no; waiting is the one outcome here that sends
    // nothing.
    EXPECT_EQ(KRVUploads(KRVDecideAnalyticsUpload(c.input)), c.decision != D::kWait);
  }
}

}  // namespace
}  // namespace kravik
