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
  std::vector<std::string> errors;

  void checkForUpdateItem(Updater&, ItemListCompletion completion) override {
    seen.push_back("list");
    QTimer::singleShot(0, [this, completion] { completion(found, items); });
  }
  void updaterDidNotFindUpdate(Updater& u) override { Note(u, "none"); }
  void didFindValidUpdate(Updater& u, const UpdateItem&) override { Note(u, "found"); }
  void didAbortWithError(Updater& u, const UpdateError& e) override {
    Note(u, "abort:" + std::to_string(e.code));
    errors.push_back(e.message);
  }
  void userDidCancelDownload(Updater& u) override { Note(u, "cancelled"); }
  void failedToDownloadUpdate(Updater& u, const UpdateItem&, const UpdateError& e) override {
    Note(u, "failed");
    errors.push_back(e.message);
  }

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

  void ReinstallBundle(const std::string& version) {
    std::filesystem::remove_all(installed_);
    MakeBundle(dir_.File("installed"), version);
  }

  // Serves a validly signed archive of a bundle whose own version is
  // `version`, with its signature beside it; the archive's address.
  std::string ServeSignedBundle(const std::string& version) {
    const std::string name = "signed-" + std::to_string(++served_);
    const std::string archive = dir_.File(name + ".tar.gz");
    std::string why;
    EXPECT_TRUE(update_feed::MakeUpdateArchive(MakeBundle(dir_.File(name), version), archive, &why)) << why;
    EXPECT_TRUE(update_feed::SignFile(UPDATE_TEST_PRIVATE_KEY, archive, archive + ".sig", &why)) << why;
    server_.SetReply("/" + name + ".tar.gz", HttpReply::Ok(ReadFile(archive)));
    server_.SetReply("/" + name + ".tar.gz.sig", HttpReply::Ok(ReadFile(archive + ".sig")));
    return server_.Url("/" + name + ".tar.gz");
  }

  int argc_ = 1;
  char arg0_[16] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
  TempDir dir_{"updater-flow"};
  HttpTestServer server_{HttpTestServer::Options{.tls = true}};
  std::string installed_;
  std::shared_ptr<std::string> archive_;
  int served_ = 0;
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
    ReinstallBundle("3.0");
    const std::string url = ServeSignedBundle(c.bundle_version);
    Updater::Config config = Config();
    config.running_version = "3.0";
    Updater updater(config);
    RecordingDelegate delegate;
    delegate.items.push_back(ItemFor("9.9", url));
    updater.setDelegate(&delegate);
    RunCheck(updater, false);
    EXPECT_EQ(delegate.seen, c.notices);
    EXPECT_EQ(Marker(), c.marker_after) << "swapped in when the application quit, or untouched";
    EXPECT_FALSE(std::filesystem::exists(installed_ + "/../.Probe.app.update")) << "no refused bundle stays staged";
  }
}

// Offers are ordered as versions (version_order.h). A label the order
// cannot read, such as an older bundle honestly labelled with a suffix, is
// refused before any download, and so is an update from a running version
// it cannot read; a pre-release is older than its release.
TEST_F(UpdaterFlowTest, OffersAreOrderedAsVersionsAndUnreadableOnesRefusedBeforeAnyDownload) {
  struct Case {
    const char* running;
    const char* offered;  // also the signed bundle's own version
    std::vector<std::string> notices;
    bool installed;
  };
  const Case cases[] = {
      {"1.10", "1.9a", {"list", "abort:5"}, false},
      {"2.0.1", "2.0b1", {"list", "abort:5"}, false},
      {"9.0", "v1.0", {"list", "abort:5"}, false},
      {"", "2.0", {"list", "abort:5"}, false},
      {"1.2.3", "1.2.3-rc1", {"list", "none"}, false},
      {"1.9", "1.10", {"list", "found"}, true},
      {"1.2.3-rc.1", "1.2.3", {"list", "found"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("running \"") + c.running + "\", offered \"" + c.offered + "\"");
    ReinstallBundle(c.running);
    const std::string url = ServeSignedBundle(c.offered);
    Updater::Config config = Config();
    config.running_version = c.running;
    Updater updater(config);
    RecordingDelegate delegate;
    delegate.items.push_back(ItemFor(c.offered, url));
    updater.setDelegate(&delegate);
    const size_t requests_before = server_.RequestCount();
    RunCheck(updater, false);
    EXPECT_EQ(delegate.seen, c.notices);
    EXPECT_EQ(Marker(), c.installed ? c.offered : c.running) << "swapped in when the application quit, or untouched";
    if (!c.installed) {
      EXPECT_EQ(server_.RequestCount(), requests_before) << "nothing downloaded";
    }
    for (const std::string& error : delegate.errors) {
      // The refusal names the text it could not read.
      const std::string unread = *c.running == '\0' ? "\"\"" : "\"" + std::string(c.offered) + "\"";
      EXPECT_NE(error.find(unread), std::string::npos) << error;
    }
  }
}

// An update staged by one check is installed at quit: a later check takes
// only an offer newer than it, never an older one in its place.
TEST_F(UpdaterFlowTest, AStagedUpdateIsTheFloorOfLaterOffers) {
  struct Case {
    const char* second_offer;
    const char* second_bundle;  // the version in the second offer's signed archive
    std::vector<std::string> notices;
    const char* marker_after;
  };
  const Case cases[] = {
      {"2.5", "2.5", {"list", "found", "list", "none"}, "3.0"},
      {"3.0", "3.0", {"list", "found", "list", "none"}, "3.0"},
      {"4.0", "4.0", {"list", "found", "list", "found"}, "4.0"},
      // A newer offer refused once unpacked leaves the staged update whole.
      {"4.0", "3.5", {"list", "found", "list", "found", "abort:5"}, "3.0"},
  };
  const std::string staged_url = ServeSignedBundle("3.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("running 2.0, staged 3.0, then offered ") + c.second_offer + " holding " +
                 c.second_bundle);
    ReinstallBundle("2.0");
    const std::string second_url = ServeSignedBundle(c.second_bundle);
    Updater::Config config = Config();
    config.running_version = "2.0";
    Updater updater(config);
    RecordingDelegate delegate;
    delegate.items.push_back(ItemFor("3.0", staged_url));
    updater.setDelegate(&delegate);
    int cycles = 0;
    size_t requests_after_first = 0;
    updater.setCycleFinishedHandler([&] {
      if (++cycles == 2) {
        QCoreApplication::quit();
        return;
      }
      EXPECT_TRUE(updater.hasStagedUpdate());
      requests_after_first = server_.RequestCount();
      delegate.items = {ItemFor(c.second_offer, second_url)};
      QTimer::singleShot(0, [&] { updater.checkForUpdates(); });
    });
    QTimer deadline;
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    deadline.start(60000);
    QTimer::singleShot(0, [&] { updater.checkForUpdates(); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the checks did not end";
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(delegate.seen, c.notices);
    EXPECT_EQ(Marker(), c.marker_after) << "what was staged last is swapped in at quit";
    if (std::string(c.second_offer) != "4.0") {
      EXPECT_EQ(server_.RequestCount(), requests_after_first) << "the second offer is not downloaded";
    }
    EXPECT_FALSE(std::filesystem::exists(installed_ + "/../.Probe.app.update")) << "nothing stays staged after quit";
    EXPECT_FALSE(std::filesystem::exists(installed_ + "/../.Probe.app.update.incoming"));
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

// A download that trickles ends the check: the archive below its speed
// floor, the signature past its time limit. (A floor of 1 byte a second
// held such a check for ever, and no other check could start.) The
// signature comes at ten times the floor and, in the time limit, at a
// third of its size bound: only the time limit can end it.
TEST_F(UpdaterFlowTest, TricklingDownloadsEndTheCheck) {
  const std::string signature = ReadFile(dir_.File("u.tar.gz.sig"));
  server_.SetReply("/trickle.tar.gz", HttpReply::Endless().Paced(2, std::chrono::milliseconds(100)));
  server_.SetReply("/trickle.tar.gz.sig", HttpReply::Ok(signature));
  server_.SetReply("/slowsig.tar.gz", HttpReply::Ok(*archive_));
  server_.SetReply("/slowsig.tar.gz.sig", HttpReply::Endless().Paced(1024, std::chrono::milliseconds(100)));
  for (const char* path : {"/trickle.tar.gz", "/slowsig.tar.gz"}) {
    SCOPED_TRACE(path);
    Updater::Config config = Config();
    config.archive_floor_seconds = 2;
    config.signature_time_limit_seconds = 2;
    Updater updater(config);
    RecordingDelegate delegate;
    delegate.items.push_back(ItemFor("2.0", server_.Url(path)));
    updater.setDelegate(&delegate);
    RunCheck(updater, false);
    EXPECT_EQ(delegate.seen, (std::vector<std::string>{"list", "found", "failed"}));
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_NE(delegate.errors[0].find("Timeout"), std::string::npos) << delegate.errors[0];
    EXPECT_FALSE(updater.hasStagedUpdate());
    EXPECT_EQ(Marker(), "1.0");
  }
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
