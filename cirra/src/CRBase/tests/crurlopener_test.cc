// The web-page opener through the desktop's opener itself: the program
// blocks its stop signals in every thread (and may ignore others), and the
// opener it starts (xdg-open, which starts the browser) must begin with
// nothing blocked and nothing ignored, or the browser would never end on
// SIGTERM. Here the xdg-open first on PATH is the signal-state recorder,
// which writes down the state it started with and then runs until a
// signal ends it, as a browser does.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CRUrlOpener.h"
#include "crlog_lines.h"
#include "test_support/signal_state.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

// The recorder as the xdg-open first on PATH, writing to "opener-signals".
void PutTheRecorderFirstOnPathAsTheOpener(const test_support::TempDir& dir) {
  test_support::PutTheRecorderFirstOnPath(SIGNAL_STATE_RECORDER, dir.File("bin"), "xdg-open", dir.File("opener-signals"));
}

TEST(CRUrlOpener, TheOpenerStartsWithTheDefaultSignalStateAndEndsOnSigterm) {
  test_support::TempDir dir("url-opener");
  PutTheRecorderFirstOnPathAsTheOpener(dir);
  setenv("SIGNAL_STATE_PAUSE", "1", 1);

  const std::string address = "https://web.example.invalid/page/feedback/mac.html?data=a%20b&custom=%7B%7D";
  bool opened = false;
  {
    test_support::StopSignalsBlockedHere blocked;
    opened = CRUrlOpener::open(QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode));
  }
  ASSERT_TRUE(opened);

  ASSERT_TRUE(test_support::AwaitCondition([&] { return std::filesystem::exists(dir.File("opener-signals")); }));
  const std::string recorded = test_support::ReadFile(dir.File("opener-signals"));
  const auto state = test_support::ParseSignalState(recorded);
  ASSERT_TRUE(state) << recorded;
  EXPECT_EQ(state->blocked, 0u) << recorded;
  EXPECT_EQ(state->ignored, 0u) << recorded;
  const std::optional<pid_t> pid = state->pid;
  ASSERT_TRUE(pid) << recorded;
  // The address is one argument of its own, as given: no shell between.
  const std::string cmdline = test_support::ReadFile("/proc/" + std::to_string(*pid) + "/cmdline");
  EXPECT_EQ(cmdline, std::string("xdg-open") + '\0' + address + '\0');

  // It ends on SIGTERM, and is reaped.
  ASSERT_EQ(kill(*pid, SIGTERM), 0);
  EXPECT_TRUE(test_support::AwaitCondition(
      [&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }));
}

// Only web pages open: an address of any other scheme (a local file, a
// script, a scheme some program registered for itself) is refused with one
// line naming its scheme and starts nothing; http and https, in any case,
// start the opener with the address.
TEST(CRUrlOpener, OnlyWebPagesReachTheOpener) {
  test_support::TempDir dir("url-opener");
  PutTheRecorderFirstOnPathAsTheOpener(dir);
  setenv("SIGNAL_STATE_PAUSE", "1", 1);
  CRLogLinesHolding said("refused to open");
  struct Case {
    const char* address;
    const char* scheme;  // the one named when refused; nullptr: opened
    const char* handed;  // the opener's argument when opened
  };
  const Case cases[] = {
      {"file:///etc/passwd", "file", nullptr},
      {"javascript:alert(1)", "javascript", nullptr},
      {"JavaScript://%0Aalert(1)", "javascript", nullptr},  // no valid URL
      {"JavaScript://x/alert(1)", "javascript", nullptr},
      {"orbion-launcher://run?game=1", "orbion-launcher", nullptr},
      {"mailto:someone@example.invalid", "mailto", nullptr},
      {"http://web.example.invalid/page?a=1", nullptr, "http://web.example.invalid/page?a=1"},
      {"HTTPS://web.example.invalid/Page", nullptr, "https://web.example.invalid/Page"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string out = dir.File("opener-" + std::to_string(n++));
    setenv("SIGNAL_STATE_OUT", out.c_str(), 1);
    said.clear();
    const bool opened = CRUrlOpener::open(QUrl::fromEncoded(c.address, QUrl::StrictMode));
    if (c.scheme != nullptr) {
      EXPECT_FALSE(opened);
      const std::vector<std::string> lines = said.lines();
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      EXPECT_NE(lines[0].find('"' + std::string(c.scheme) + '"'), std::string::npos) << lines[0];
      EXPECT_FALSE(std::filesystem::exists(out)) << "the opener was started";
      continue;
    }
    ASSERT_TRUE(opened);
    EXPECT_TRUE(said.lines().empty()) << ::testing::PrintToString(said.lines());
    ASSERT_TRUE(test_support::AwaitCondition([&] { return std::filesystem::exists(out); }));
    const auto state = test_support::ParseSignalState(test_support::ReadFile(out));
    ASSERT_TRUE(state && state->pid);
    EXPECT_EQ(test_support::ReadFile("/proc/" + std::to_string(*state->pid) + "/cmdline"),
              std::string("xdg-open") + '\0' + c.handed + '\0');
    ASSERT_EQ(kill(*state->pid, SIGTERM), 0);
    EXPECT_TRUE(test_support::AwaitCondition(
        [&] { return !std::filesystem::exists("/proc/" + std::to_string(*state->pid)); }));
  }
}

// An address without a scheme is no page; one that began with "-" would be
// taken for an option of the opener. Neither starts anything.
TEST(CRUrlOpener, AnAddressWithoutASchemeStartsNothing) {
  test_support::TempDir dir("url-opener");
  PutTheRecorderFirstOnPathAsTheOpener(dir);
  for (const char* address : {"--help", "page.html", ""}) {
    EXPECT_FALSE(CRUrlOpener::open(QUrl(address))) << address;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("opener-signals")));
}

}  // namespace
