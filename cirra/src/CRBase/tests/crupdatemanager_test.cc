// The update manager in a real Qt application: the channel address rule,
// item conversion, the item list it answers, its results and refusal rule,
// and the scheduled checks following game starts and finishes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "crlog_lines.h"
#include "CRUpdateManager.h"
#include "kept_file.h"
#include "plist_io.h"
#include "test_support/http_test_server.h"
#include "test_support/kept_file_shapes.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using orbion_platform::plist::Value;
using Dictionary = CRUpdateManager::Dictionary;
using orbion_platform::updater::Updater;

// The channel goes in twice: as a directory before the file name, and after a dash before the
// name's last dot. So "Client.tar.gz" with channel "7" becomes "7/Client.tar-7.gz", and "app",
// which has no dot, becomes "3/app-3". Query and fragment stay as they were. An empty channel, or
// an address whose path ends without a file name, comes back unchanged.
TEST(CRUpdateManagerRules, ChannelDownloadAddressChangesOnlyTheFileName) {
  struct Case {
    const char* url;
    const char* channel;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h.example/dl/Client_1.2.dmg", "3", "https://h.example/dl/3/Client_1.2-3.dmg"},
      {"https://h.example/dl/Client_1.2.dmg", "", "https://h.example/dl/Client_1.2.dmg"},
      // The file name also in the host and the query: only the path's last part changes.
      {"https://Client.example/Client/Client.tar.gz?f=Client", "7", "https://Client.example/Client/7/Client.tar-7.gz?f=Client"},
      // Rewriting every occurrence would send these to the host "3" and
      // to the scheme "3/https-3".
      {"https://updates.example.com/updates.dmg", "3", "https://updates.example.com/3/updates-3.dmg"},
      {"https://h.example/dl/https.dmg", "3", "https://h.example/dl/3/https-3.dmg"},
      {"https://h.example/dl/app?x=1#app", "3", "https://h.example/dl/3/app-3?x=1#app"},
      {"https://h.example", "3", "https://h.example"},
      {"https://h.example/dl/", "3", "https://h.example/dl/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRUpdateManager::ChannelDownloadURL(c.url, c.channel), c.expected) << c.url << " / " << c.channel;
  }
  EXPECT_EQ(CRUpdateManager::UpdateInfoPath("/home/u", "com.x"), "/home/u/Library/Caches/com.x/update");
}

// Holds what a manager needs around it: the application object, a TLS server, a temporary folder
// and an event center. A test steers a check by setting `info_` before it starts one, and builds
// the updater before the manager that refers to it.
class CRUpdateManagerTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so a manager built from this must not outlive it; the tests
  // keep theirs as locals. `info_` is read when the manager asks, not here, so a test can change
  // it between two checks of one manager.
  CRUpdateManager::Environment Env(const std::string& version = "1.0") {
    CRUpdateManager::Environment e;
    e.shortVersion = version;
    e.updateInfoPath = dir_.File("update");
    e.updateInformation = [this]() -> std::optional<Dictionary> {
      ++sdk_asked_;
      return info_;
    };
    // Quitting makes a running exec() return 0, which the forced-update test tells apart from its
    // deadline's 99.
    e.terminate = [this] {
      terminated_ = true;
      QCoreApplication::quit();
    };
    return e;
  }

  // "showfeatures" is true in every dictionary made here; the release-features test depends on
  // that.
  Dictionary Info(const std::string& version, const std::string& url, bool force) {
    return Dictionary{{"latestversion", version}, {"downloadurl", url}, {"whatsnew", "news"},
                      {"showfeatures", true},     {"forceupdate", force}};
  }

  // The running version is fixed at "1.0", so information for "2.0" is newer and for "1.0" is not.
  // The CA file is the test server's own, for its https addresses to verify.
  Updater::Config Config() {
    Updater::Config c;
    c.running_version = "1.0";
    c.caches_folder = dir_.File("Caches");
    c.ca_file = server_.CaFile();
    return c;
  }

  // Runs the application until `done` or the deadline (then fails).
  bool RunUntil(const std::function<bool()>& done) {
    // Most tests never enter exec(), so queued events are delivered only here: each poll handles
    // up to 10 ms of them and then asks `done`.
    return test_support::AwaitCondition([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      return done();
    });
  }

  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
  // three members must stay declared before `app_`: they are then built first and destroyed last.
  int argc_ = 1;
  char arg0_[16] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
  test_support::TempDir dir_{"crupdate"};
  test_support::HttpTestServer server_{test_support::HttpTestServer::Options{.tls = true}};
  std::optional<Dictionary> info_;
  // Counts how often the manager asked for update information, so a test can show that it did not
  // ask at all.
  std::atomic<int> sdk_asked_{0};
  bool terminated_ = false;
  CREventCenter events_;
};

TEST_F(CRUpdateManagerTest, ItemsComeFromTheUpdateInformationAndItsFile) {
  const Dictionary stored = Info("2.0", "https://h.example/dl/C.tar.gz", false);
  // Written before the manager is built, because the manager reads the file as it starts. `info_`
  // stays empty and no check runs, so the file is the item's only source.
  ASSERT_TRUE(orbion_platform::plist::WriteFile(dir_.File("update"), Value(stored),
                                                orbion_platform::plist::Format::kXml));
  Updater updater(Config());
  auto env = Env("2.0");
  env.distributionChannel = "5";
  CRUpdateManager manager(updater, env, events_);
  ASSERT_TRUE(manager.updateItem().has_value()) << "read from the update information file";
  EXPECT_EQ(manager.updateItem()->fileURL(), "https://h.example/dl/5/C.tar-5.gz");
  EXPECT_EQ(manager.updateItem()->versionString(), "2.0");
  EXPECT_EQ(manager.updateItem()->title(), "2.0");
  EXPECT_EQ(manager.updateItem()->itemDescription(), "news");
  EXPECT_FALSE(manager.covertUpdateItem(Dictionary{}).has_value());
  EXPECT_FALSE(manager.covertUpdateItem(std::nullopt).has_value());

  std::vector<std::string> shown;
  updater.setReleaseFeaturesPresenter([&](const auto& item) { shown.push_back(item.versionString()); });
  // Only the environment says "2.0" here; the updater's configuration still says "1.0".
  manager.showFeatures();
  EXPECT_EQ(shown, std::vector<std::string>{"2.0"}) << "the running version is the item's and it asks for it";
}

// One updater and one manager go through all the cases in turn, so nothing left by one check may
// change the next one's result.
TEST_F(CRUpdateManagerTest, ResultsReachTheLatestCallbackAndTheFileKeepsTheInformation) {
  Updater updater(Config());
  CRUpdateManager manager(updater, Env(), events_);
  struct Case {
    const char* name;
    std::optional<Dictionary> info;
    bool background;
    bool found;
  };
  const Case cases[] = {
      {"no information", std::nullopt, false, false},
      {"nothing newer", Info("1.0", server_.Url("/a.tar.gz"), false), false, false},
      {"not forced in the background: empty list", Info("2.0", server_.Url("/a.tar.gz"), false), true, false},
      // A plain-http address is found, then refused before any transfer.
      {"newer", Info("2.0", "http://127.0.0.1:1/a.tar.gz", false), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    info_ = c.info;
    std::vector<bool> first, second;
    bool ended = false;
    // Set anew in each round, before the check starts, since it captures this round's `ended`.
    updater.setCycleFinishedHandler([&] { ended = true; });
    if (c.background) {
      manager.checkForUpdatesAndInstall([&](bool found) { second.push_back(found); });
    } else {
      // Both calls are made before any event is processed, so the second replaces the callback
      // while the first is still waiting for its result.
      manager.checkForUpdatesWithBlock([&](bool found) { first.push_back(found); });
      manager.checkForUpdatesWithBlock([&](bool found) { second.push_back(found); });
    }
    ASSERT_TRUE(RunUntil([&] { return ended; }));
    EXPECT_TRUE(first.empty()) << "a replaced callback is never called";
    EXPECT_EQ(second, std::vector<bool>{c.found});
    EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
    EXPECT_FALSE(terminated_);
    auto file = orbion_platform::plist::ReadFile(dir_.File("update"));
    // The information is kept even when the answer was false: the unforced "2.0" of the background
    // case is in the file all the same.
    if (c.info) {
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(*file, Value(*c.info));
    }
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Whatever stands where the update information file should be, the
// manager starts without waiting on it and without it, says so in one log
// line, and the next information it keeps moves it aside under a name of
// its own, said in one line naming both. Information past the file's bound
// is not kept, and what the file held stays.
TEST_F(CRUpdateManagerTest, WhatIsNoUpdateInformationFileIsMovedAsideByTheNextOneKept) {
  const std::string path = dir_.File("update");
  CRLogLinesHolding said(path);
  Updater updater(Config());
  int n = 0;
  for (auto shape : {test_support::KeptFileShape::kFifo, test_support::KeptFileShape::kDeviceLink,
                     test_support::KeptFileShape::kOversized, test_support::KeptFileShape::kTooManyValues}) {
    SCOPED_TRACE(test_support::RefusalOf(shape));
    std::filesystem::remove_all(path);
    // Removes what the previous round moved aside, so that each round's name is again
    // ".corrupt-1"; a leftover would fail the check below that nothing has been moved yet.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().rfind("update.corrupt-", 0) == 0) std::filesystem::remove_all(entry.path());
    }
    test_support::MakeKeptFileShape(shape, path, CRUpdateManager::kMaxUpdateInfoBytes);
    said.clear();
    // A new manager each round, as the file is read when one is built.
    CRUpdateManager manager(updater, Env(), events_);
    EXPECT_FALSE(manager.updateItem().has_value());
    auto lines = said.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("the update information does not read: " + path), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(test_support::RefusalOf(shape)), std::string::npos) << lines[0];
    // Information too large to keep: refused, the file as it was.
    info_ = Info("2." + std::to_string(n++), "http://127.0.0.1:1/a.tar.gz", false);
    (*info_)["whatsnew"] = std::string(CRUpdateManager::kMaxUpdateInfoBytes, 'w');
    bool ended = false;
    updater.setCycleFinishedHandler([&] { ended = true; });
    manager.checkForUpdatesWithBlock([](bool) {});
    ASSERT_TRUE(RunUntil([&] { return ended; }));
    // The "whatsnew" text alone is as long as the file's bound, so the whole cannot fit. Nothing
    // under the aside name shows that the refusal left the path alone.
    EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1").empty());
    // Information that fits: kept, what stood there moved aside.
    info_ = Info("3.0", "http://127.0.0.1:1/a.tar.gz", false);
    // Without this reset the wait below would end at its first poll, on the previous check's true.
    ended = false;
    manager.checkForUpdatesWithBlock([](bool) {});
    ASSERT_TRUE(RunUntil([&] { return ended; }));
    EXPECT_EQ(orbion_platform::plist::ReadFile(path), Value(*info_));
    EXPECT_FALSE(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1").empty());
    lines = said.lines();
    // The lines add up since clear(): one from the start, one from the refusal, one from the move.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("update information not kept"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("moved aside to " + path + ".corrupt-1"), std::string::npos) << lines[2];
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(CRUpdateManagerTest, AForcedUpdateThatFailsToDownloadEndsTheApplication) {
  Updater updater(Config());
  CRUpdateManager manager(updater, Env(), events_);
  server_.SetReply("/a.tar.gz", test_support::HttpReply::Status(404));
  info_ = Info("2.0", server_.Url("/a.tar.gz"), true);
  std::vector<bool> results;
  // The check starts from inside the event loop, because a quit() made before exec() would have no
  // effect.
  QTimer::singleShot(0, [&] { manager.checkForUpdatesAndInstall([&](bool found) { results.push_back(found); }); });
  QTimer deadline;
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  // Should the application never be ended, the loop stops after 60 seconds with 99 and the test
  // fails instead of hanging.
  deadline.start(60000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(terminated_);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(CRUpdateManagerTest, ADevelopmentBuildIsNeverChecked) {
  Updater updater(Config());
  CRUpdateManager manager(updater, Env("0.0.1"), events_);
  info_ = Info("2.0", server_.Url("/a.tar.gz"), true);
  std::vector<bool> results;
  manager.checkForUpdatesAndInstall([&](bool found) { results.push_back(found); });
  // No event has been processed yet, so the answer came before the call returned.
  EXPECT_EQ(results, std::vector<bool>{false}) << "at once";
  EXPECT_FALSE(updater.isChecking());
  EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
  manager.checkForUpdatesAndInstall(nullptr);
  EXPECT_EQ(sdk_asked_.load(), 0);
}

TEST_F(CRUpdateManagerTest, ScheduledChecksRunOnlyBetweenGames) {
  Updater updater(Config());
  CRUpdateManager manager(updater, Env(), events_);
  struct Step {
    const char* event;
    bool on;
    double interval;
  };
  // The first start changes nothing: the flag is already off and the
  // framework's setting untouched.
  const Step steps[] = {{CIRRA_EVENT_GAME_STARTED, false, 0},
                        {CIRRA_EVENT_GAME_FINISHED, true, 3600},
                        {CIRRA_EVENT_GAME_STARTED, false, 0}};
  // 42 is a mark of the test's own: it must survive the first start, then give way to 3600 at the
  // finish and to 0 at the second start.
  updater.setUpdateCheckInterval(42);
  bool first = true;
  for (const auto& s : steps) {
    // Posts arrive in order: once the mark is seen, the event was delivered.
    bool delivered = false;
    auto token = events_.addEventListenerForName("mark", nullptr, nullptr, [&](const CREvent&) { delivered = true; });
    events_.postEventName(s.event, nullptr);
    events_.postEventName("mark", nullptr);
    ASSERT_TRUE(RunUntil([&] { return delivered; }));
    // The listener captures this round's `delivered`, so it has to go before that variable does.
    events_.removeListener(token);
    EXPECT_EQ(manager.automaticallyCheckForUpdates(), s.on) << s.event;
    EXPECT_EQ(updater.automaticallyChecksForUpdates(), s.on) << s.event;
    EXPECT_EQ(updater.updateCheckInterval(), first ? 42 : s.interval) << s.event;
    first = false;
  }
  EXPECT_EQ(UPDATE_CHECK_INTERVAL, 3600.0);
}

}  // namespace
