// Whole checks of the updater in a real Qt application: the delegate's item
// list, the notifications in their order, downloads from a local HTTPS
// server, and the staged bundle swapped in when the application quits.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>

#include "test_support/http_test_server.h"
#include "test_support/temp_dir.h"
#include "update_feed.h"
#include "updater.h"

namespace {

using namespace orbion_platform::updater;
using test_support::HttpReply;
using test_support::HttpTestServer;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

const char kProbeBundleId[] = "com.example.Probe";

std::string MakeBundle(const std::string& parent, const std::string& version) {
  const std::string bundle = parent + "/Probe.app";
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  EXPECT_TRUE(WriteFile(bundle + "/Contents/Info.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleIdentifier</key><string>" +
                            std::string(kProbeBundleId) +
                            "</string><key>CFBundleShortVersionString</key><string>" + version +
                            "</string></dict></plist>\n"));
  EXPECT_TRUE(WriteFile(bundle + "/Contents/MacOS/marker", version));
  return bundle;
}

// Records every notification as a word; answers with the scripted list.
class RecordingDelegate : public UpdaterDelegate {
 public:
  std::vector<UpdateItem> items;
  bool found = true;
  std::vector<std::string> seen;
  std::vector<bool> automaticDownloadAtNotice;

  void checkForUpdateItem(Updater&, ItemListCompletion completion) override {
    seen.push_back("list");
    QTimer::singleShot(0, [this, completion] { completion(found, items); });
  }
  void updaterDidNotFindUpdate(Updater& u) override { Note(u, "none"); }
  void didFindValidUpdate(Updater& u, const UpdateItem&) override { Note(u, "found"); }
  void didAbortWithError(Updater& u, const UpdateError& e) override { Note(u, "abort:" + std::to_string(e.code)); }
  void userDidCancelDownload(Updater& u) override { Note(u, "cancelled"); }
  void failedToDownloadUpdate(Updater& u, const UpdateItem&, const UpdateError&) override { Note(u, "failed"); }

 private:
  void Note(Updater& u, const std::string& word) {
    seen.push_back(word);
    automaticDownloadAtNotice.push_back(u.automaticallyDownloadsUpdates());
  }
};

UpdateItem ItemFor(const std::string& version, const std::string& url) {
  return *UpdateItem::FromDictionary(
      UpdateItem::Dictionary{{kItemEnclosureKey, UpdateItem::Dictionary{{kEnclosureURLKey, url}, {kEnclosureVersionKey, version}}}});
}

class UpdaterFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installed_ = MakeBundle(dir_.File("installed"), "1.0");
    const std::string fresh = MakeBundle(dir_.File("fresh"), "2.0");
    std::string why;
    ASSERT_TRUE(update_feed::MakeUpdateArchive(fresh, dir_.File("u.tar.gz"), &why)) << why;
    ASSERT_TRUE(update_feed::SignFile(UPDATE_TEST_PRIVATE_KEY, dir_.File("u.tar.gz"), dir_.File("u.tar.gz.sig"), &why));
    archive_ = std::make_shared<std::string>(ReadFile(dir_.File("u.tar.gz")));
    server_.SetReply("/u.tar.gz", HttpReply::Ok(*archive_));
    server_.SetReply("/u.tar.gz.sig", HttpReply::Ok(ReadFile(dir_.File("u.tar.gz.sig"))));
    server_.SetReply("/cut.tar.gz", HttpReply::CloseMidBody(*archive_, archive_->size() / 2));
    server_.SetReply("/cut.tar.gz.sig", HttpReply::Ok(ReadFile(dir_.File("u.tar.gz.sig"))));
    server_.SetReply("/badsig.tar.gz", HttpReply::Ok(*archive_));
    server_.SetReply("/badsig.tar.gz.sig", HttpReply::Ok(std::string(70, '0')));
  }

  Updater::Config Config() {
    Updater::Config c;
    c.bundle_path = installed_;
    c.bundle_identifier = kProbeBundleId;
    c.running_version = "1.0";
    c.caches_folder = dir_.File("Caches");
    c.public_key_pem = ReadFile(UPDATE_TEST_PUBLIC_KEY);
    c.ca_file = server_.CaFile();
    return c;
  }

  // Runs the application until the check ends, then quits it.
  void RunCheck(Updater& updater, bool background) {
    bool ended = false;
    updater.setCycleFinishedHandler([&] {
      ended = true;
      QCoreApplication::quit();
    });
    QTimer deadline;
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    deadline.start(60000);
    QTimer::singleShot(0, [&] { background ? updater.checkForUpdatesInBackground() : updater.checkForUpdates(); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the check did not end";
    EXPECT_TRUE(ended);
    EXPECT_FALSE(updater.isChecking());
  }

  std::string Marker() { return ReadFile(installed_ + "/Contents/MacOS/marker"); }

  int argc_ = 1;
  char arg0_[16] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
  TempDir dir_{"updater-flow"};
  HttpTestServer server_{HttpTestServer::Options{.tls = true}};
  std::string installed_;
  std::shared_ptr<std::string> archive_;
};

TEST_F(UpdaterFlowTest, ChecksEndWithTheirNotificationsAndOnlyAVerifiedBundleIsSwappedInAtQuit) {
  struct Case {
    const char* name;
    bool background;
    bool found;
    std::vector<std::pair<std::string, std::string>> items;  // version, path on the server
    std::vector<std::string> notices;
    bool staged;
  };
  const Case cases[] = {
      {"user check", false, true, {{"2.0", "/u.tar.gz"}, {"1.5", "/cut.tar.gz"}}, {"list", "found"}, true},
      {"silent check reports found once staged", true, true, {{"2.0", "/u.tar.gz"}}, {"list", "found"}, true},
      {"nothing newer", false, true, {{"1.0", "/u.tar.gz"}, {"0.9", "/u.tar.gz"}}, {"list", "none"}, false},
      {"delegate found nothing", false, false, {{"2.0", "/u.tar.gz"}}, {"list", "none"}, false},
      {"cut download", false, true, {{"2.0", "/cut.tar.gz"}}, {"list", "found", "failed"}, false},
      {"silent cut download", true, true, {{"2.0", "/cut.tar.gz"}}, {"list", "failed"}, false},
      {"bad signature", false, true, {{"2.0", "/badsig.tar.gz"}}, {"list", "found", "abort:2"}, false},
      {"plain http", false, true, {{"2.0", "http:plain"}}, {"list", "found", "abort:1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater updater(Config());
    RecordingDelegate delegate;
    delegate.found = c.found;
    for (const auto& [version, path] : c.items) {
      const std::string url = path == "http:plain" ? "http://" + server_.HostPort() + "/u.tar.gz" : server_.Url(path);
      delegate.items.push_back(ItemFor(version, url));
    }
    updater.setDelegate(&delegate);
    updater.setAutomaticallyDownloadsUpdates(c.background);
    const size_t requests_before = server_.RequestCount();
    RunCheck(updater, c.background);
    EXPECT_EQ(delegate.seen, c.notices);
    // A silent check's failure is reported while automatic download is on.
    for (bool on : delegate.automaticDownloadAtNotice) EXPECT_EQ(on, c.background);
    EXPECT_FALSE(updater.hasStagedUpdate()) << "installed at quit, or never staged";
    EXPECT_EQ(Marker(), c.staged ? "2.0" : "1.0") << "swapped in when the application quit";
    EXPECT_FALSE(std::filesystem::exists(installed_ + "/../.Probe.app.update"));
    if (std::string(c.name) == "plain http") {
      EXPECT_EQ(server_.RequestCount(), requests_before);
    }
    // Back to the old bundle for the next case.
    std::filesystem::remove_all(installed_);
    MakeBundle(dir_.File("installed"), "1.0");
  }
}

// The signature covers the archive's bytes, not the offer: a validly
// signed bundle offered under another version than its own, or not newer
// than the running one, is refused and the running bundle stays.
TEST_F(UpdaterFlowTest, OnlyABundleOfTheOfferedNewerVersionIsInstalled) {
  struct Case {
    const char* name;
    const char* bundle_version;  // in the signed archive's Info.plist
    std::vector<std::string> notices;
    const char* marker_after;
  };
  const Case cases[] = {
      {"an older bundle (a downgrade)", "2.0", {"list", "found", "abort:5"}, "3.0"},
      {"the running version again", "3.0", {"list", "found", "abort:5"}, "3.0"},
      {"a newer bundle than offered", "10.0", {"list", "found", "abort:5"}, "3.0"},
      {"the offered newer bundle", "9.9", {"list", "found"}, "9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(installed_);
    MakeBundle(dir_.File("installed"), "3.0");
    const std::string offered = MakeBundle(dir_.File(std::string("offered-") + c.bundle_version), c.bundle_version);
    const std::string archive = dir_.File(std::string("offered-") + c.bundle_version + ".tar.gz");
    std::string why;
    ASSERT_TRUE(update_feed::MakeUpdateArchive(offered, archive, &why)) << why;
    ASSERT_TRUE(update_feed::SignFile(UPDATE_TEST_PRIVATE_KEY, archive, archive + ".sig", &why)) << why;
    const std::string path = std::string("/offered-") + c.bundle_version + ".tar.gz";
    server_.SetReply(path, HttpReply::Ok(ReadFile(archive)));
    server_.SetReply(path + ".sig", HttpReply::Ok(ReadFile(archive + ".sig")));

    Updater::Config config = Config();
    config.running_version = "3.0";
    Updater updater(config);
    RecordingDelegate delegate;
    delegate.items.push_back(ItemFor("9.9", server_.Url(path)));
    updater.setDelegate(&delegate);
    RunCheck(updater, false);
    EXPECT_EQ(delegate.seen, c.notices);
    EXPECT_EQ(Marker(), c.marker_after) << "swapped in when the application quit, or untouched";
    EXPECT_FALSE(std::filesystem::exists(installed_ + "/../.Probe.app.update")) << "no refused bundle stays staged";
  }
}

TEST_F(UpdaterFlowTest, QuittingDuringADownloadEndsItAndKeepsTheOldBundle) {
  server_.SetReply("/stall.tar.gz", HttpReply::StallMidBody(*archive_, 1000));
  Updater updater(Config());
  RecordingDelegate delegate;
  delegate.items.push_back(ItemFor("2.0", server_.Url("/stall.tar.gz")));
  updater.setDelegate(&delegate);
  QTimer::singleShot(0, [&] { updater.checkForUpdates(); });
  // Quit once the stalling transfer has begun.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (server_.RequestCount() > 0) QCoreApplication::quit();
  });
  poll.start(10);
  QTimer deadline;
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  deadline.start(60000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(updater.hasStagedUpdate());
  EXPECT_EQ(Marker(), "1.0");
  EXPECT_FALSE(std::filesystem::exists(installed_ + "/../.Probe.app.update"));
}

TEST_F(UpdaterFlowTest, ScheduledChecksAndMenuItems) {
  Updater updater(Config());
  RecordingDelegate delegate;
  updater.setDelegate(&delegate);
  EXPECT_TRUE(updater.validateMenuItem(nullptr));
  updater.setAutomaticallyChecksForUpdates(true);
  updater.setUpdateCheckInterval(3600);
  EXPECT_TRUE(updater.automaticallyChecksForUpdates());
  EXPECT_EQ(updater.updateCheckInterval(), 3600);
  updater.checkForUpdates();
  EXPECT_FALSE(updater.validateMenuItem(nullptr)) << "no second check while one runs";
  updater.checkForUpdates();
  EXPECT_EQ(delegate.seen, std::vector<std::string>{"list"});
  std::vector<std::string> shown;
  updater.setReleaseFeaturesPresenter([&](const UpdateItem& item) { shown.push_back(item.versionString()); });
  updater.showReleaseFeatures(ItemFor("2.0", server_.Url("/u.tar.gz")));
  EXPECT_EQ(shown, std::vector<std::string>{"2.0"});
}

}  // namespace
