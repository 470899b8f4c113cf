// The freeze monitor's rules from tables: the threshold's sources and
// range, the test of one tick, and the freeze report of a snapshot.
#include "kravik/krv_freeze_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kravik {
namespace {

// The configured timeout, turned into milliseconds, wins if it lies in range; failing that, the
// strategy's "B3" does, and failing both, 400. The rows pin the range at 200 and 9999 inclusive,
// since 199 and 10000 are refused. With "B3" at 1500, a timeout of 0.5 s gives 500, while 0.1 s
// gives 100, falls out of range and leaves 1500 standing.
TEST(KRVFreezeRules, TheThresholdComesFromTheStrategyThenTheConfiguredTimeoutWithinTheRange) {
  struct Row {
    // No strategy at all (nullopt) and a strategy without entries are separate inputs, though both
    // end at 400.
    std::optional<KRVStringMap> stored;
    // Seconds here, milliseconds in the threshold. A timeout of 0 is below the range, so those
    // rows show what "B3" does by itself.
    double timeout_seconds;
    double threshold;
  } rows[] = {
      {std::nullopt, 3.0, 3000},                 // the configuration's default
      {std::nullopt, 0.1, 400},                  // 100 ms: too short, ignored
      {std::nullopt, 10.0, 400},                 // 10000 ms: too long, ignored
      {std::nullopt, 0.5, 500},
      {std::nullopt, 0.2, 200},
      {KRVStringMap{{"B3", "1500"}}, 0.1, 1500},
      {KRVStringMap{{"B3", "1500"}}, 0.5, 500},  // the configuration comes last
      {KRVStringMap{{"B3", "0"}}, 0, 400},       // 0 would report every tick
      {KRVStringMap{{"B3", "-5"}}, 0, 400},
      {KRVStringMap{{"B3", "199"}}, 0, 400},
      {KRVStringMap{{"B3", "9999"}}, 0, 9999},
      {KRVStringMap{{"B3", "10000"}}, 0, 400},
      {KRVStringMap{{"B3", "99999999999"}}, 0, 400},  // past 32 bits
      {KRVStringMap{{"B3", "abc"}}, 0, 400},
      {KRVStringMap{{"B3", " 750ms"}}, 0, 750},  // its leading number
      {KRVStringMap{{"B1", "1"}}, 0, 400},       // no "B3"
      {KRVStringMap{}, 0, 400},
  };
  for (const Row& row : rows) {
    // Serves the failure message only. The count comes before at(), which throws on a missing key.
    const std::string b3 = row.stored && row.stored->count("B3") ? row.stored->at("B3") : "-";
    EXPECT_EQ(KRVFreezeThresholdAtStart(row.stored, row.timeout_seconds), row.threshold)
        << "B3 " << b3 << ", timeout " << row.timeout_seconds;
  }
  // A later strategy: in range it replaces the threshold, else keeps it.
  EXPECT_EQ(KRVFreezeThresholdFromStrategy(KRVStringMap{{"B3", "1500"}}, 3000), 1500);
  // A refused value keeps the threshold in force, 3000 here, and does not fall back to the 400 of
  // a start.
  EXPECT_EQ(KRVFreezeThresholdFromStrategy(KRVStringMap{{"B3", "0"}}, 3000), 3000);
  EXPECT_EQ(KRVFreezeThresholdFromStrategy(std::nullopt, 3000), 3000);
}

// The two causes treat the threshold differently. A working loop freezes once it reaches it (400
// of 400), an event only when its whole milliseconds exceed it: 401'000 microseconds are 401 and
// count, 400'999 are cut to 400 and don't.
TEST(KRVFreezeRules, ATickIsAFreezeOnlyWhileTheLoopWorksOrAnEventRunsPastTheThreshold) {
  // Microseconds, while the tick's second and third values are milliseconds. It is large enough
  // that a start 900'000 earlier stays above 0, the value that stands for an event never timed.
  constexpr int64_t kNow = 50'000'000;
  struct Row {
    const char* name;
    // The rows fill this by position: the loop's last activity, the time spent in it, the
    // threshold, whether an event runs, its start, and now. Reordering the fields of the tick
    // would silently change what the rows test.
    KRVFreezeTick tick;
    KRVFreezeCause cause;
  } rows[] = {
      {"woken, at the threshold", {64, 400, 400, false, 0, kNow}, KRVFreezeCause::kRunloop},
      {"before sources, past it", {4, 485, 400, false, 0, kNow}, KRVFreezeCause::kRunloop},
      {"woken, below it", {64, 388, 400, false, 0, kNow}, KRVFreezeCause::kNone},
      {"about to block, however long", {32, 100000, 400, false, 0, kNow}, KRVFreezeCause::kNone},
      {"nothing seen yet", {0, 100000, 400, false, 0, kNow}, KRVFreezeCause::kNone},
      {"event past the threshold", {32, 0, 400, true, kNow - 401'000, kNow}, KRVFreezeCause::kEvent},
      {"event at the threshold", {32, 0, 400, true, kNow - 400'999, kNow}, KRVFreezeCause::kNone},
      {"event ended", {32, 0, 400, false, kNow - 900'000, kNow}, KRVFreezeCause::kNone},
      {"event never timed", {32, 0, 400, true, 0, kNow}, KRVFreezeCause::kNone},
      {"event start after now", {32, 0, 400, true, kNow + 1, kNow}, KRVFreezeCause::kNone},
  };
  for (const Row& row : rows) EXPECT_EQ(KRVFreezeCheck(row.tick), row.cause) << row.name;
}

// Addresses are written in decimal with a line break between them and none at the end, so an empty
// stack gives empty text.
TEST(KRVFreezeRules, AFrozenStackIsComparedAsItsJoinedReturnAddresses) {
  EXPECT_EQ(KRVJoinedReturnAddresses({}), "");
  EXPECT_EQ(KRVJoinedReturnAddresses({4096, 255}), "4096\n255");
}

// Two looks at one freeze differ only in the instruction the thread was
// stopped at; another caller is another frozen stack.
TEST(KRVFreezeRules, TheStoppedInstructionDoesNotMakeAnotherFrozenStack) {
  // In a stack of several frames the innermost address is left out of the comparison, and the
  // callers and their number decide. A single frame has no caller to tell it by, so there its own
  // address must still count.
  struct Row {
    const char* name;
    std::vector<uint64_t> first, second;
    bool same;
  } rows[] = {
      {"a system call restarted or ended", {0x7f0000000650, 0x5000, 0x6000}, {0x7f0000000652, 0x5000, 0x6000}, true},
      {"another caller", {0x7f0000000650, 0x5000, 0x6000}, {0x7f0000000650, 0x5008, 0x6000}, false},
      {"another outer frame", {0x7f0000000650, 0x5000, 0x6000}, {0x7f0000000650, 0x5000}, false},
      {"a single frame", {0x7f0000000650}, {0x7f0000000652}, false},
  };
  for (const Row& row : rows) {
    // Compares two keys with each other and never with a fixed text, so the key's format may
    // change. The rows expecting a difference catch a key that drops too much.
    EXPECT_EQ(KRVFrozenStackKey(row.first) == KRVFrozenStackKey(row.second), row.same) << row.name;
  }
}

// Builds a frame whose parts agree: the load address is the base plus the offset. Index 1 gives
// 0x1001 from base 0x1000 and offset 1.
KRVStackFrame Frame(uint32_t index, const std::string& symbol) {
  KRVStackFrame f;
  f.index = index;
  f.module = "probe";
  f.loadAddress = 0x1000 + index;
  f.baseAddress = 0x1000;
  f.offset = index;
  f.symbol = symbol;
  return f;
}

TEST(KRVFreezeRules, AFreezeReportCarriesEveryThreadAndImage) {
  KRVCrashReport record;
  // The fraction is there to show that the report cuts it off: rounding would give ...124 instead
  // of the expected ...123.
  record.crashedTime = 1765700000123.9;
  KRVThreadInfo main_thread;
  main_thread.index = 0;
  main_thread.name = "probe";
  main_thread.stackFrames = {Frame(0, "Handler + 4"), Frame(1, "main + 9")};
  KRVThreadInfo worker;
  worker.index = 1;
  worker.name = "probe";  // the same name: both stay in the map
  worker.stackFrames = {Frame(0, "Work + 1")};
  record.threads = {main_thread, worker};
  // The second image has base address 0 and no UUID; it must still be listed, with "0x0" as its
  // base.
  record.images = {{0x400000, 0x4a0000, "probe", "x86_64", "ABCD"}, {0, 0x10, "vdso", "x86_64", ""}};

  // The flag changes only the stacks of all threads. The crashed thread's own callStack is
  // expected with symbols in both passes.
  for (bool symbolicated : {true, false}) {
    KRVExceptionUpload up = KRVFreezeReportOf(record, symbolicated, "UUID-1");
    EXPECT_EQ(up.type, "103");
    EXPECT_EQ(up.crashTime, 1765700000123);
    EXPECT_EQ(up.expName, "NotSmoothFrameException");
    EXPECT_EQ(up.expMessage, "There are some notsmooth frames in the main thread");
    EXPECT_EQ(up.expAddr, "0");
    EXPECT_EQ(up.expuid, "UUID-1");
    EXPECT_EQ(up.crashThread, "0");
    EXPECT_EQ(up.callStack, main_thread.callStackSymbols()[0] + "\n" + main_thread.callStackSymbols()[1]);
    ASSERT_TRUE(up.allStacks);
    ASSERT_EQ(up.allStacks->size(), 2u);
    const std::string first = symbolicated ? main_thread.callStackSymbols()[0] : main_thread.callStack()[0];
    // Keys are the thread's index followed by its name, which keeps two threads called "probe"
    // apart. rfind with position 0 tests that the text begins with the first frame.
    EXPECT_EQ(up.allStacks->at("0probe").rfind(first, 0), 0u) << symbolicated;
    EXPECT_EQ(up.allStacks->count("1probe"), 1u);
    ASSERT_TRUE(up.libInfos);
    ASSERT_EQ(up.libInfos->size(), 2u);
    EXPECT_EQ((*up.libInfos)[0].name, "probe");
    EXPECT_EQ((*up.libInfos)[0].UUID, "ABCD");
    EXPECT_EQ((*up.libInfos)[0].baseAddr, "0x400000");
    EXPECT_EQ((*up.libInfos)[0].valueMap->at("A39"), KRVBinaryImage::formatAddress(0x4a0000));
    EXPECT_EQ((*up.libInfos)[1].baseAddr, "0x0");
  }

  // A record without threads or images yields containers that are present but empty, and no
  // crashed thread, rather than thread "0".
  KRVExceptionUpload empty = KRVFreezeReportOf(KRVCrashReport(), true, "UUID-2");
  EXPECT_TRUE(empty.allStacks && empty.allStacks->empty());
  EXPECT_TRUE(empty.libInfos && empty.libInfos->empty());
  EXPECT_EQ(empty.callStack, "");
  EXPECT_EQ(empty.crashThread, "");
}

}  // namespace
}  // namespace kravik
