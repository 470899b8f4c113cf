// Whole updates of a copy of the plug-in program's bundle: the SDK
// stand-in offers a version, a program inside the copy checks for it, the
// archive and its signature come from a local HTTPS server, and the new
// bundle is in place once the program has quit; any fault leaves the old
// bundle as it was.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "test_support/child_process.h"
#include "test_support/http_test_server.h"
#include "test_support/temp_dir.h"
#include "update_feed.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpReply;
using test_support::HttpTestServer;
using test_support::ReadFile;
using test_support::WriteFile;

// Each test gets its own temporary folder holding an installed bundle, a newer signed one and a
// TLS server that offers the archive whole, cut or with a wrong signature. RunProbe writes the
// scenario file, runs the probe from inside the installed bundle and hands back its wait status
// and output. The tests then judge by three things: the exact lines printed, the marker file that
// only feed bundles carry, and the installed Info.plist. SetUp has to finish first, since the
// probe finds its home folder, certificate, public key and scenario through the environment set
// there.
class CRUpdateProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running copy, and the newer version the feed serves.
    installed_ = dir_.File("Client/CloudPlugin/Cirra4Orbion.app");
    // A recursive copy creates the bundle's own folder but not the folders above it.
    fs::create_directories(fs::path(installed_).parent_path());
    fs::copy(CIRRA4ORBION_BUNDLE, installed_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The probe goes in before the feed's bundle is copied from this one, so both bundles hold it
    // and differ only in version and marker.
    fs::copy_file(CRUPDATE_PROBE, installed_ + "/Contents/MacOS/crupdate_probe");
    const std::string fresh = dir_.File("feed/Cirra4Orbion.app");
    fs::create_directories(fs::path(fresh).parent_path());
    fs::copy(installed_, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The same number as RunProbe's default offer: an archive whose bundle has another version
    // than the offered one is refused.
    SetShortVersion(fresh, "99.0");
    // Written to the feed's copy alone, so finding it in the installed bundle proves that the
    // bundle was replaced.
    ASSERT_TRUE(WriteFile(fresh + "/Contents/new-version", "99.0"));
    std::string why;
    ASSERT_TRUE(update_feed::MakeUpdateArchive(fresh, dir_.File("feed/u.tar.gz"), &why)) << why;
    ASSERT_TRUE(update_feed::SignFile(UPDATE_TEST_PRIVATE_KEY, dir_.File("feed/u.tar.gz"), dir_.File("feed/u.tar.gz.sig"), &why));
    const std::string archive = ReadFile(dir_.File("feed/u.tar.gz"));
    const std::string signature = ReadFile(dir_.File("feed/u.tar.gz.sig"));
    server_.SetReply("/u.tar.gz", HttpReply::Ok(archive));
    server_.SetReply("/u.tar.gz.sig", HttpReply::Ok(signature));
    // The cut falls at a third of the size, rounded down (byte 1000 of 3001), while the signature
    // served beside it is the whole archive's, so the body is the only fault.
    server_.SetReply("/cut.tar.gz", HttpReply::CloseMidBody(archive, archive.size() / 3));
    server_.SetReply("/cut.tar.gz.sig", HttpReply::Ok(signature));
    server_.SetReply("/bad.tar.gz", HttpReply::Ok(archive));
    // The signature's bytes in reverse order: the length stays right and the archive is intact,
    // which leaves the signature check as the one thing to fail.
    server_.SetReply("/bad.tar.gz.sig", HttpReply::Ok(std::string(signature.rbegin(), signature.rend())));
    original_plist_ = ReadFile(installed_ + "/Contents/Info.plist");

    // The manager does not make the Caches folder for its file.
    fs::create_directories(dir_.File("home/Library/Caches/com.brinmoor.cirra.mac.orbion.Cirra4Orbion"));
    // Caches and logs then land in the test's folder, where the tests look for them. Each SetUp
    // overwrites these variables, because the folder and the server belong to one test.
    setenv("HOME", dir_.File("home").c_str(), 1);
    setenv("ORBION_CA_FILE", server_.CaFile().c_str(), 1);
    setenv("ORBION_UPDATE_PUBLIC_KEY", UPDATE_TEST_PUBLIC_KEY, 1);
    setenv("CIRRASDK_SCENARIO", dir_.File("scenario.json").c_str(), 1);
    unsetenv("CIRRASDK_JOURNAL");
  }

  // Returns void because the ASSERT macros need it; a failed one leaves this function only, not
  // the calling test.
  static void SetShortVersion(const std::string& bundle, const std::string& version) {
    std::string plist = ReadFile(bundle + "/Contents/Info.plist");
    const size_t key = plist.find("<key>CFBundleShortVersionString</key>");
    ASSERT_NE(key, std::string::npos);
    // The 8 is the length of "<string>", so begin is the first character of the value: in
    // "<string>3.0</string>" the three characters "3.0" are replaced, whatever the length of the
    // new version.
    const size_t begin = plist.find("<string>", key) + 8;
    plist.replace(begin, plist.find("</string>", begin) - begin, version);
    ASSERT_TRUE(WriteFile(bundle + "/Contents/Info.plist", plist));
  }

  // Runs the probe inside the installed copy; its wait status and output.
  int RunProbe(const std::string& mode, const std::string& url, bool force, std::string* output,
               const std::string& offered = "99.0") {
    // The address and version are pasted in unescaped, so they must hold no quotes or backslashes.
    // EXPECT is used since a function returning int cannot use ASSERT.
    EXPECT_TRUE(WriteFile(dir_.File("scenario.json"),
                          "{\"update_information\": {\"latestversion\": \"" + offered + "\", \"downloadurl\": \"" + url +
                              "\", \"whatsnew\": \"new\", \"forceupdate\": " + (force ? "true" : "false") + "}}"));
    test_support::ChildProcess probe({installed_ + "/Contents/MacOS/crupdate_probe", mode}, dir_.File("out.txt"),
                                     dir_.File("err.txt"));
    // Longer than the probe's own 60 s deadline, so a check that never ends shows as exit status 3
    // before this wait runs out.
    const int status = probe.Wait(std::chrono::seconds(120));
    *output = ReadFile(dir_.File("out.txt"));
    return status;
  }

  bool NewVersionInPlace() { return fs::exists(installed_ + "/Contents/new-version"); }

  test_support::TempDir dir_{"crupdate-program"};
  HttpTestServer server_{HttpTestServer::Options{.tls = true}};
  std::string installed_;
  std::string original_plist_;
};

TEST_F(CRUpdateProgramTest, AUserCheckInstallsTheSignedBundleWhenTheProgramQuits) {
  std::string out;
  const int status = RunProbe("user", server_.Url("/u.tar.gz"), false, &out);
  EXPECT_TRUE(test_support::ExitedWith(status, 0)) << "status " << status << ": " << out << ReadFile(dir_.File("err.txt"));
  EXPECT_EQ(out, "found true\ncycle finished\nquit\n");
  EXPECT_TRUE(NewVersionInPlace()) << ReadFile(dir_.File("err.txt"));
  EXPECT_NE(ReadFile(installed_ + "/Contents/Info.plist").find("99.0"), std::string::npos);
  EXPECT_TRUE(fs::exists(installed_ + "/Contents/MacOS/Cirra4Orbion"));
  EXPECT_FALSE(fs::exists(dir_.File("Client/CloudPlugin/.Cirra4Orbion.app.update")));
  // SetUp made only the folder, so the file in it comes from this run.
  EXPECT_TRUE(fs::exists(dir_.File("home/Library/Caches/com.brinmoor.cirra.mac.orbion.Cirra4Orbion/update")));
}

// The cases share one installed bundle, so each relies on the one before having left it alone.
TEST_F(CRUpdateProgramTest, AFaultyUpdateLeavesTheOldBundleUntouched) {
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"bad signature", server_.Url("/bad.tar.gz")},
      {"cut download", server_.Url("/cut.tar.gz")},
      {"plain http", "http://" + server_.HostPort() + "/u.tar.gz"},
  };
  for (const auto& c : cases) {
    std::string out;
    const int status = RunProbe("user", c.url, false, &out);
    EXPECT_TRUE(test_support::ExitedWith(status, 0))
        << c.name << ": status " << status << ": " << out << ReadFile(dir_.File("err.txt"));
    // The update was found (the callback's only call), then refused.
    EXPECT_EQ(out, "found true\ncycle finished\nquit\n") << c.name;
    EXPECT_FALSE(NewVersionInPlace()) << c.name;
    EXPECT_EQ(ReadFile(installed_ + "/Contents/Info.plist"), original_plist_) << c.name;
    EXPECT_FALSE(fs::exists(dir_.File("Client/CloudPlugin/.Cirra4Orbion.app.update"))) << c.name;
  }
}

// A validly signed bundle that is not newer never replaces the running one,
// and the log says why: an older bundle offered under a higher number is
// refused once unpacked; a label the version order cannot read, such as an
// older bundle honestly labelled with a suffix, before any download.
TEST_F(CRUpdateProgramTest, AnOlderSignedBundleIsRefusedWithTheReasonLogged) {
  struct Case {
    const char* running;
    const char* bundle_version;  // in the signed archive
    const char* offered;
    const char* output;
    const char* logged;
  };
  // In the second case plain text order would put "1.9a" after "1.10", as '9' sorts after '1'. The
  // first offer, 9.9, does count as newer than 3.0, hence "found true" before the refusal.
  const Case cases[] = {
      {"3.0", "2.0", "9.9", "found true\ncycle finished\nquit\n",
       "update error : the archive's bundle is version 2.0, not the offered 9.9"},
      {"1.10", "1.9a", "1.9a", "found false\ncycle finished\nquit\n",
       "update error : refused the offered version \"1.9a\": it is not a version"},
  };
  const std::string log_folder = dir_.File("home/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client");
  fs::create_directories(log_folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("running ") + c.running + ", offered " + c.offered);
    // Set before the copy below, whose version is then changed in turn; the installed bundle keeps
    // the running number.
    SetShortVersion(installed_, c.running);
    const std::string feed = dir_.File(std::string("feed-") + c.bundle_version);
    fs::create_directories(feed);
    fs::copy(installed_, feed + "/Cirra4Orbion.app", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    SetShortVersion(feed + "/Cirra4Orbion.app", c.bundle_version);
    ASSERT_TRUE(WriteFile(feed + "/Cirra4Orbion.app/Contents/new-version", c.bundle_version));
    std::string why;
    ASSERT_TRUE(update_feed::MakeUpdateArchive(feed + "/Cirra4Orbion.app", feed + "/u.tar.gz", &why)) << why;
    ASSERT_TRUE(update_feed::SignFile(UPDATE_TEST_PRIVATE_KEY, feed + "/u.tar.gz", feed + "/u.tar.gz.sig", &why));
    const std::string path = std::string("/older-") + c.bundle_version + ".tar.gz";
    server_.SetReply(path, HttpReply::Ok(ReadFile(feed + "/u.tar.gz")));
    server_.SetReply(path + ".sig", HttpReply::Ok(ReadFile(feed + "/u.tar.gz.sig")));
    // Read after the running version was set; original_plist_ still has the version from SetUp and
    // would not match.
    const std::string before = ReadFile(installed_ + "/Contents/Info.plist");

    std::string out;
    const int status = RunProbe("user", server_.Url(path), false, &out, c.offered);
    EXPECT_TRUE(test_support::ExitedWith(status, 0)) << "status " << status << ": " << out << ReadFile(dir_.File("err.txt"));
    EXPECT_EQ(out, c.output);
    EXPECT_FALSE(NewVersionInPlace());
    EXPECT_EQ(ReadFile(installed_ + "/Contents/Info.plist"), before) << "the running bundle is untouched";
    EXPECT_FALSE(fs::exists(dir_.File("Client/CloudPlugin/.Cirra4Orbion.app.update")));
    // Both cases may write to this log, but their expected messages differ, so the first case's
    // line cannot satisfy the second.
    const std::string log = ReadFile(log_folder + "/com.brinmoor.cirra.mac.orbion.Cirra4Orbion.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

// In install mode the probe's cycle handler does not quit, and its deadline exits with 3, so
// status 0 means that the update manager ended the program. The callback must not have run either,
// hence no "found" in the output.
TEST_F(CRUpdateProgramTest, ARefusedForcedUpdateEndsTheProgram) {
  std::string out;
  const int status = RunProbe("install", server_.Url("/cut.tar.gz"), true, &out);
  EXPECT_TRUE(test_support::ExitedWith(status, 0))
      << "ended by the refusal, not by its deadline: status " << status << ": " << out << ReadFile(dir_.File("err.txt"));
  EXPECT_EQ(out.find("found"), std::string::npos) << out;
  EXPECT_FALSE(NewVersionInPlace());
}

}  // namespace
