// The SDK manager's rules, from tables.
#include "kravik/krv_sdk_rules.h"

#include <gtest/gtest.h>

namespace kravik {
namespace {

TEST(KRVSDKRules, TextsReadAsBooleansThePlatformsWay) {
  // White space, a sign and zeros are skipped, and the next character decides: a digit from 1 to 9
  // or the first letter of "yes" or "true" in either case gives true. So "-007" is true through
  // its 7, " 9x" through its 9, and "x1" is false at its x.
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"1", true},   {"0", false},  {"", false},    {"  YES", true}, {"yes", true},  {"True", true},
      {"t", true},   {"no", false}, {"false", false}, {"-007", true}, {"+0", false}, {"000", false},
      {" 9x", true}, {"x1", false}, {"\t\n1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(KRVTextBoolValue(c.text), c.value) << '"' << c.text << '"';
  KRVQsvStrategy strategy;
  EXPECT_FALSE(KRVStrategyValueMapBool(strategy, "B1"));  // no map at all
  strategy.valueMap = KRVStringMap{{"B1", "1"}, {"B2", "0"}};
  EXPECT_TRUE(KRVStrategyValueMapBool(strategy, "B1"));
  EXPECT_FALSE(KRVStrategyValueMapBool(strategy, "B2"));
  EXPECT_FALSE(KRVStrategyValueMapBool(strategy, "B3"));
}

TEST(KRVSDKRules, SelfProtectionKeepsTheReporterOffForADayAfterAnUnfinishedStart) {
  const double now = 800000000;
  const double hour = 3600;
  struct Case {
    const char* name;
    bool debugger;
    std::optional<std::string> stored_version;
    // The limit itself still refuses: a marker 86400 seconds old keeps the reporter off, and an
    // older one lets it start. A debugger or a changed version lets even an hour-old marker pass;
    // with no version stored nothing counts as changed.
    std::optional<double> marker;
    bool allow, version_changed;
  } cases[] = {
      {"nothing stored", false, std::nullopt, std::nullopt, true, false},
      {"marker 23 h old", false, std::nullopt, now - 23 * hour, false, false},
      {"marker 25 h old", false, std::nullopt, now - 25 * hour, true, false},
      {"marker exactly 24 h old", false, std::nullopt, now - 24 * hour, false, false},
      {"debugger attached", true, std::nullopt, now - hour, true, false},
      {"same version", false, "2.5.2.1", now - hour, false, false},
      {"version changed", false, "2.5.1.1", now - hour, true, true},
  };
  for (const Case& c : cases) {
    KRVSelfProtectionInput input;
    input.debuggerAttached = c.debugger;
    input.storedSdkVersion = c.stored_version;
    input.sdkVersion = "2.5.2.1";
    input.unfinishedStartSince2001 = c.marker;
    input.nowSince2001 = now;
    KRVSelfProtectionDecision d = KRVShouldEnableSDK(input);
    EXPECT_EQ(d.allow, c.allow) << c.name;
    EXPECT_EQ(d.versionChanged, c.version_changed) << c.name;
  }
  EXPECT_TRUE(KRVModuleMarkerAllows(std::nullopt, now));
  EXPECT_FALSE(KRVModuleMarkerAllows(now - 23 * hour, now));
  EXPECT_TRUE(KRVModuleMarkerAllows(now - 25 * hour, now));
}

TEST(KRVSDKRules, TheCrashCounterOverflowsAfterThreeShortRuns) {
  EXPECT_FALSE(KRVCrashCounterOverflows(0));
  EXPECT_FALSE(KRVCrashCounterOverflows(2));
  // The limit is reached at 3 itself, not past it.
  EXPECT_TRUE(KRVCrashCounterOverflows(3));
}

// The context must point to a std::string that lives through the call, here the row's held_back.
// An empty one equals no module name, so all are allowed.
bool AllowAllBut(const std::string& name, void* context) { return name != *static_cast<std::string*>(context); }

TEST(KRVSDKRules, ModulesAreChosenInOrderOnTheirConditions) {
  using V = std::vector<std::string>;
  const V basic = {kKRVReachabilityModule, kKRVEnvironmentInfoModule};
  struct Case {
    const char* name;
    // The first flag is the strategy's switch, and the crash module needs it. The freeze module
    // needs the first three, as the rows with one of them false leave it out. Orrery comes with
    // the fourth, and the memory and unexpected-exit modules with the fifth.
    KRVModuleChoiceInput input;
    std::string held_back;  // by its job marker
    V expected;
  } cases[] = {
      {"defaults", {}, "", {kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVAnalyticsModule, kKRVCrashModule,
                             kKRVOrreryModule}},
      {"the three programs' set-up", {true, true, true, true, false}, "",
       {kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVAnalyticsModule, kKRVCrashModule, kKRVFreezeModule,
        kKRVOrreryModule}},
      {"strategy off", {false, true, true, false, false}, "",
       {kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVAnalyticsModule}},
      {"B1 off", {true, false, true, false, false}, "",
       {kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVAnalyticsModule, kKRVCrashModule}},
      {"unexpected exits", {true, true, false, false, true}, "",
       {kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVAnalyticsModule, kKRVCrashModule, kKRVMemoryModule,
        kKRVUnexpectedExitModule}},
      {"crash module's marker", {true, true, false, false, false}, kKRVCrashModule,
       {kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVAnalyticsModule}},
      {"basic modules have no marker", {true, true, false, false, false}, kKRVReachabilityModule,
       {kKRVReachabilityModule, kKRVEnvironmentInfoModule, kKRVAnalyticsModule, kKRVCrashModule}},
  };
  // Not const, because &c.held_back has to convert to a plain void*.
  for (Case& c : cases) {
    EXPECT_EQ(KRVChooseModules(c.input, &AllowAllBut, &c.held_back), c.expected) << c.name;
  }
}

TEST(KRVSDKRules, AStrategyUpdateSwitchesTheFreezeMonitor) {
  struct Case {
    // Off is the answer whenever B1 is off, even for a monitor that is not started; on needs both
    // settings and a monitor not yet running. With B1 on but the monitor not asked for, as in
    // {false, true, false}, nothing is switched.
    bool monitor, b1, started;
    KRVToggle expected;
  } cases[] = {
      {true, true, false, KRVToggle::kOn},   {true, true, true, KRVToggle::kNothing},
      {true, false, true, KRVToggle::kOff},  {true, false, false, KRVToggle::kOff},
      {false, false, false, KRVToggle::kOff}, {false, true, false, KRVToggle::kNothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KRVFreezeMonitorToggle(c.monitor, c.b1, c.started), c.expected)
        << c.monitor << c.b1 << c.started;
  }
}

TEST(KRVSDKRules, UserValuesHaveLengthLimits) {
  const std::string k64(64, 'k'), v512(512, 'v');
  EXPECT_EQ(KRVCheckUserValue(k64, v512), KRVUserValueCheck::kStore);
  EXPECT_EQ(KRVCheckUserValue(k64 + "k", "v"), KRVUserValueCheck::kTooLong);
  EXPECT_EQ(KRVCheckUserValue("k", v512 + "v"), KRVUserValueCheck::kTooLong);
  EXPECT_EQ(KRVCheckUserValue("", "v"), KRVUserValueCheck::kIgnore);
  EXPECT_EQ(KRVCheckUserValue("k", ""), KRVUserValueCheck::kIgnore);
  // Characters, not bytes: 64 two-byte letters fit, one four-byte sign counts twice.
  std::string umlauts;
  // Each letter is two bytes in UTF-8 but one UTF-16 unit, so the 128 bytes count as 64 and fit.
  for (int i = 0; i < 64; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(KRVCheckUserValue(umlauts, "v"), KRVUserValueCheck::kStore);
  // A code point above U+FFFF takes a surrogate pair in UTF-16, hence 2.
  EXPECT_EQ(KRVUtf16Length("\xF0\x9F\x98\x80"), 2u);
}

TEST(KRVSDKRules, ANewStrategyKeepsTheCurrentAddressesForBadOnes) {
  KRVQsvStrategy current;
  current.url = "http://old/a";
  current.expUrl = "http://old/b";
  current.httpsUrl = "https://old/c";
  current.httpsExpUrl = "https://old/d";
  KRVQsvStrategy incoming;
  incoming.url = "ftp://new/a";
  incoming.expUrl = "https://new/b";  // begins with "http": kept
  incoming.httpsUrl = "http://new/c";  // not "https": replaced
  incoming.httpsExpUrl = "https://new/d";
  // The incoming strategy goes first and the current one second. Each address is settled alone, so
  // the result mixes both: a and c stay old, b and d are new.
  KRVQsvStrategy merged = KRVMergeStrategyAddresses(incoming, current);
  EXPECT_EQ(merged.url, "http://old/a");
  EXPECT_EQ(merged.expUrl, "https://new/b");
  EXPECT_EQ(merged.httpsUrl, "https://old/c");
  EXPECT_EQ(merged.httpsExpUrl, "https://new/d");
}

TEST(KRVSDKRules, StackLinesAreRenumberedAfterTheSkippedFrames) {
  using V = std::vector<std::string>;
  const V four = {"0   a  0x1 f", "1   a  0x2 g", "2   b  0x3 h", "3   c  0x4 i"};
  struct Case {
    const char* name;
    V lines;
    uint64_t skip;
    // No value comes back when nothing is skipped or nothing is left, instead of an empty list.
    std::optional<V> expected;
  } cases[] = {
      {"skip 2 of 4", four, 2, V{"0   b  0x3 h", "1   c  0x4 i"}},
      {"skip 4 of 4", four, 4, std::nullopt},
      {"skip 0", four, 0, std::nullopt},
      {"empty list", {}, 1, std::nullopt},
      {"empty line uses its number", {"x", "0 a", "", "7\tb", "no number"}, 1, V{"0 a", "2 b", "no number"}},
      {"digits without white space", {"x", "12ab", "3"}, 1, V{"12ab", "3"}},
  };
  // With one line skipped, "0 a" keeps 0, the empty line takes 1 and is left out, and the line
  // numbered 7 becomes "2 b": the number and the one white space after it are replaced. Further
  // spaces stay, as in the first row. A line whose digits have no white space behind them passes
  // unchanged.
  for (const Case& c : cases) EXPECT_EQ(KRVFixCallStackSymbols(c.lines, c.skip), c.expected) << c.name;
}

}  // namespace
}  // namespace kravik
