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

#include "CRUrlOpener.h"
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
