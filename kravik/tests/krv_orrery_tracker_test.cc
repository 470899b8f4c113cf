// Page tracking: the history line's form, the life-cycle messages, page
// names, the 21-line bound, and what disabling and auto tracking switch off.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "kravik/krv_environment_info.h"
#include "kravik/krv_orrery_tracker.h"

namespace kravik {
namespace {

// The newline is not kept, and one at the very end adds no extra line. A tracker line with an
// empty message still has its time stamp, so it counts as a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The text after "MM-DD hh:mm:ss.mmm ".
std::string MessageOf(const std::string& line) {
  // The group may match nothing, so a line with only a stamp gives an empty message. A line of
  // another form comes back inside a marker, which shows it in the failed comparison.
  static const std::regex kStamp(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d (.*)$)");
  std::smatch match;
  return std::regex_match(line, match, kStamp) ? match[1].str() : "<no time stamp: " + line + ">";
}

TEST(KRVOrreryRules, LinesMessagesAndPageNames) {
  struct tm t {};
  // tm_mon counts from 0: 0 is printed as 01 here and 11 as 12 below. The small values also check
  // the padding, with 7 milliseconds as .007.
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(KRVOrreryLine(t, 7, "[ Page ] WillAppear"), "01-05 07:03:09.007 [ Page ] WillAppear");
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ(KRVOrreryLine(t, 999, ""), "12-31 23:59:59.999 ");

  // Numbers 1 to 6 have a message; those just outside, 0 and 7, and a negative one give an empty
  // text.
  const std::pair<int64_t, const char*> events[] = {
      {1, "UIApplication DidEnterBackground"}, {2, "UIApplication WillEnterForeground"},
      {3, "UIApplication DidFinishLaunching"}, {4, "UIApplication DidBecomeActive"},
      {5, "UIApplication WillResignActive"},   {6, "UIApplication WillTerminate"},
      {0, ""},                                 {7, ""},
      {-1, ""},
  };
  for (const auto& [event, message] : events) EXPECT_EQ(KRVOrreryLifecycleMessage(event), message) << event;

  EXPECT_EQ(KRVOrreryPageName("GameWindow", "Settings"), "GameWindow Settings");
  // Without a second part there is no trailing space.
  EXPECT_EQ(KRVOrreryPageName("GameWindow", ""), "GameWindow");
}

TEST(KRVOrreryTracker, KeepsTheLatestTwentyOneLinesWhileEnabled) {
  KRVOrreryTracker& tracker = KRVOrreryTracker::sharedTracker();
  // The tracker is shared by the whole process, so this holds only while nothing has been recorded
  // before.
  EXPECT_EQ(KRVOrreryTracker::trackLog(), "");
  KRVOrreryTracker::trackPageView("Before");  // not enabled: nothing
  ASSERT_TRUE(tracker.enableModule());
  EXPECT_EQ(KRVOrreryTracker::trackLog(), "");

  for (int i = 1; i <= 30; ++i) KRVOrreryTracker::trackPageView("Page" + std::to_string(i));
  std::vector<std::string> lines = Lines(KRVOrreryTracker::trackLog());
  ASSERT_EQ(lines.size(), 21u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Of 30 pages the first 9 have been pushed out, so index 0 holds Page10 and index 20 holds
    // Page30.
    EXPECT_EQ(MessageOf(lines[i]), "[ Page" + std::to_string(i + 10) + " ] WillAppear");
  }

  // Life-cycle events through the environment module, an unknown one as an
  // empty message.
  auto environment = std::make_shared<KRVEnvironmentInfo>(nullptr);
  environment->enableModule();
  environment->applicationWillResignActiveHandler();
  tracker.trackAppLifeCycleEvent(KRVOrreryLifecycleMessage(42));
  lines = Lines(KRVOrreryTracker::trackLog());
  // The two new lines pushed out Page10 and Page11, so the length stays 21 and the newest stand at
  // indexes 19 and 20.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(MessageOf(lines[19]), "UIApplication WillResignActive");
  EXPECT_EQ(MessageOf(lines[20]), "");

  // Disabled: nothing is read or added; the history stays for a new start.
  const std::string before = tracker.allLogs();
  ASSERT_TRUE(tracker.disableModule());
  EXPECT_FALSE(tracker.isAutoTrackingEnabled());
  // trackLog() gives nothing while disabled, whereas allLogs() still reads the kept history. That
  // is why the comparisons below use allLogs().
  EXPECT_EQ(KRVOrreryTracker::trackLog(), "");
  tracker.trackMessage("ignored");
  environment->applicationDidBecomeActiveHandler();
  EXPECT_EQ(tracker.allLogs(), before);
  ASSERT_TRUE(tracker.enableModule());
  EXPECT_EQ(KRVOrreryTracker::trackLog(), before);
}

}  // namespace
}  // namespace kravik
