// A Qt program's session in a real window on a private X display, against
// the report service's stand-in: its window's showing is a page view;
// switching the focus to another program for 3 s and back closes a
// foreground period, which the hot start's summary carries; a crash then
// reports the page history and that same period.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "test_support/child_process.h"
#include "test_support/json_line_process.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"

namespace {

using test_support::JsonLineProcess;

// The history's messages, without their time stamps.
std::vector<std::string> MessagesOf(const std::string& history) {
  static const std::regex kStamp(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d (.*)$)");
  std::vector<std::string> out;
  std::istringstream in(history);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    out.push_back(std::regex_match(line, match, kStamp) ? match[1].str() : "<no time stamp: " + line + ">");
  }
  return out;
}

const Json::Value* HotStartOf(const std::vector<Json::Value>& requests) {
  for (const Json::Value& request : requests) {
    for (const Json::Value& summary : request["report"]["list"]) {
      if (summary["startType"] == 2) return &summary;
    }
  }
  return nullptr;
}

TEST(KRVQtSessionWindow, FocusAwayAndBackGivesTheUseTimeAndACrashCarriesThePageHistory) {
  test_support::LeaveFatalSignalsToPrograms();
  test_support::XDisplay display;
  // The service answers every request with a strategy that allows hot-start summaries.
  JsonLineProcess service({REPORT_STANDIN, "--tls", "--script-json", R"({"strategy": {"enableUserInfo": true}})"});
  std::optional<Json::Value> listening = service.WaitForLine(test_support::MemberIs("event", "listening"));
  ASSERT_TRUE(listening);
  setenv("ORBION_CRASH_URL", (*listening)["url"].asCString(), 1);
  setenv("ORBION_CA_FILE", (*listening)["ca_file"].asCString(), 1);

  test_support::TempDir dir("kravik-qt-session");
  test_support::ChildProcess program({KRV_QT_SESSION_PROGRAM}, dir.File("out"), dir.File("err"));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return test_support::ReadFile(dir.File("out")) == "ready\n"; },
                                           std::chrono::seconds(60)))
      << test_support::ReadFile(dir.File("err"));
  const std::string lobby = display.WaitForWindow("Lobby");
  display.Activate(lobby);

  // Another program takes the focus for 3 s, then the lobby has it again.
  test_support::ChildProcess other({"/usr/bin/xlogo", "-name", "Elsewhere"});
  const std::string elsewhere = display.WaitForWindow("Elsewhere");
  display.Activate(elsewhere);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  display.Activate(lobby);

  std::vector<Json::Value> seen;
  const Json::Value* hot = nullptr;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    seen = service.LinesWhere(test_support::ReportRequestOf("641"));
    hot = HotStartOf(seen);
    return hot != nullptr;
  }, std::chrono::seconds(60))) << seen.size() << " summary requests\n"
                                 << test_support::ReadFile(dir.File("err")) << service.StandardError();
  const Json::Value period = (*hot)["valueMap"];
  const int64_t start = std::stoll(period["F02"].asString()), end = std::stoll(period["F03"].asString());
  EXPECT_GT(end, start) << period.toStyledString();
  // The length is measured on the monotonic clock, the two times on the
  // wall clock, each moment reading one clock after the other: rounding
  // parts them by a millisecond, and a thread set aside between the two
  // reads on a busy machine by more (2 ms seen in CI). Within 50 ms they
  // tell of the same period.
  EXPECT_NEAR(std::stoll(period["F05"].asString()), end - start, 50) << period.toStyledString();
  EXPECT_EQ(period["F04"], period["F02"]);
  EXPECT_EQ(period["F07"], "0");
  EXPECT_GT((*hot)["startTime"].asInt64(), end) << hot->toStyledString();

  // A crash now: its report (sent by the crash helper) carries the page
  // history and the same last period.
  display.Xdotool({"key", "c"});
  int status = program.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << "\n"
                                                                   << test_support::ReadFile(dir.File("err"));
  std::optional<Json::Value> crash = service.WaitForLine(test_support::ReportRequestOf("631"));
  ASSERT_TRUE(crash) << test_support::ReadFile(dir.File("err")) << service.StandardError();
  const Json::Value& report = (*crash)["report"]["list"][0];
  EXPECT_EQ(report["expName"], "SIGSEGV");
  std::string history;
  for (const Json::Value& attachment : report["attaches"]) {
    if (attachment["t1"] == "orrerylog.txt") history = attachment["t2"]["text"].asString();
  }
  const std::vector<std::string> messages = MessagesOf(history);
  const std::vector<std::string> tail = {"UIApplication WillResignActive", "UIApplication DidEnterBackground",
                                         "UIApplication WillEnterForeground", "UIApplication DidBecomeActive"};
  ASSERT_GE(messages.size(), tail.size() + 1) << history;
  EXPECT_EQ(messages.front(), "[ QMainWindow Lobby ] WillAppear") << history;
  EXPECT_EQ(std::vector<std::string>(messages.end() - 4, messages.end()), tail) << history;
  for (const char* key : {"F02", "F03", "F04", "F05", "F07"}) {
    EXPECT_EQ(report["valueMap"][key], period[key]) << key << " of " << report["valueMap"].toStyledString() << history;
  }
}

}  // namespace
