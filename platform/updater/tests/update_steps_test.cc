// The steps of an update on real files: signature checks with OpenSSL,
// downloads from a local HTTPS server, unpacking a real archive into the
// staging folder and swapping it in.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "kept_file.h"
#include "test_support/http_test_server.h"
#include "test_support/signal_state.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "update_feed.h"
#include "update_rules.h"
#include "update_steps.h"

namespace {

using namespace orbion_platform::updater;
using test_support::HttpReply;
using test_support::HttpTestServer;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

const char kBundleId[] = "com.example.Probe";

std::string InfoPlist(const std::string& id, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" + id + "</string>"
         "<key>CFBundleShortVersionString</key><string>" + version + "</string></dict></plist>\n";
}

// A bundle folder <parent>/Probe.app with its Info.plist and a marker file.
std::string MakeBundle(const std::string& parent, const std::string& id, const std::string& marker) {
  const std::string bundle = parent + "/Probe.app";
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  EXPECT_TRUE(WriteFile(bundle + "/Contents/Info.plist", InfoPlist(id, marker)));
  EXPECT_TRUE(WriteFile(bundle + "/Contents/MacOS/marker", marker));
  return bundle;
}

// Unpacks the archive at `path` as the updater does: from the file opened
// (here, without a signature's check).
StepResult UnpackFile(const std::string& path, const std::string& staging, const std::string& bundle_name,
                      const std::string& bundle_identifier) {
  orbion_platform::KeptFile archive = orbion_platform::OpenKeptFileForReading(path, 1u << 30);
  if (!archive.ok()) return StepResult{false, false, archive.reason};
  return UnpackBundle(archive.fd.get(), staging, bundle_name, bundle_identifier);
}

// A fresh EC P-256 private key in PEM, not the test key.
bool WritePrivateKey(const std::string& path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<FILE, decltype(&fclose)> out(fopen(path.c_str(), "w"), fclose);
  return key && out && PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

std::string TestPublicKey() { return ReadFile(UPDATE_TEST_PUBLIC_KEY); }

TEST(UpdateSteps, SignaturesAreCheckedAgainstThePublicKey) {
  TempDir dir("update-sig");
  const std::string archive = dir.File("a.tar.gz");
  ASSERT_TRUE(WriteFile(archive, std::string(100000, 'x')));
  std::string why;
  ASSERT_TRUE(update_feed::SignFile(UPDATE_TEST_PRIVATE_KEY, archive, archive + ".sig", &why)) << why;
  const std::string other_key = dir.File("other.pem");
  ASSERT_TRUE(WritePrivateKey(other_key));
  ASSERT_TRUE(update_feed::SignFile(other_key, archive, dir.File("other.sig"), &why)) << why;
  const std::string altered = dir.File("altered.tar.gz");
  ASSERT_TRUE(WriteFile(altered, std::string(99999, 'x') + "y"));
  ASSERT_TRUE(WriteFile(dir.File("empty.sig"), ""));
  ASSERT_TRUE(WriteFile(dir.File("garbage.sig"), std::string(72, '\x30')));
  ASSERT_TRUE(WriteFile(dir.File("huge.sig"), std::string(10000, 'a')));
  // Neither waited on nor read without end.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);

  struct Case {
    const char* name;
    std::string file;
    std::string signature;
    std::string key;
    bool ok;
  };
  const Case cases[] = {
      {"good", archive, archive + ".sig", TestPublicKey(), true},
      {"altered archive", altered, archive + ".sig", TestPublicKey(), false},
      {"signed by another key", archive, dir.File("other.sig"), TestPublicKey(), false},
      {"empty signature", archive, dir.File("empty.sig"), TestPublicKey(), false},
      {"garbage signature", archive, dir.File("garbage.sig"), TestPublicKey(), false},
      {"oversized signature", archive, dir.File("huge.sig"), TestPublicKey(), false},
      {"missing signature", archive, dir.File("missing.sig"), TestPublicKey(), false},
      {"missing archive", dir.File("missing"), archive + ".sig", TestPublicKey(), false},
      {"a FIFO as the signature", archive, dir.File("fifo"), TestPublicKey(), false},
      {"a link to a device as the signature", archive, dir.File("zero"), TestPublicKey(), false},
      {"a FIFO as the archive", dir.File("fifo"), archive + ".sig", TestPublicKey(), false},
      {"a link to a device as the archive", dir.File("zero"), archive + ".sig", TestPublicKey(), false},
      {"no key", archive, archive + ".sig", "not a key", false},
  };
  for (const auto& c : cases) {
    const StepResult r = VerifyFileSignature(c.file, c.signature, c.key);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.message;
    if (!c.ok) {
      EXPECT_FALSE(r.message.empty()) << c.name;
    }
  }
}

TEST(UpdateSteps, DownloadsOnlyWholeBodiesOverVerifiedHttps) {
  HttpTestServer::Options options;
  options.tls = true;
  HttpTestServer server(options);
  HttpTestServer plain;
  const std::string body(300000, 'b');
  server.SetReply("/whole", HttpReply::Ok(body));
  server.SetReply("/cut", HttpReply::CloseMidBody(body, 1000));
  server.SetReply("/missing", HttpReply::Status(404, "no"));
  plain.SetReply("/whole", HttpReply::Ok(body));
  TempDir dir("update-download");

  struct Case {
    const char* name;
    std::string url;
    std::string ca;
    uint64_t max;
    bool ok;
  };
  const Case cases[] = {
      {"whole body", server.Url("/whole"), server.CaFile(), 1 << 20, true},
      {"cut short", server.Url("/cut"), server.CaFile(), 1 << 20, false},
      {"HTTP error", server.Url("/missing"), server.CaFile(), 1 << 20, false},
      {"larger than allowed", server.Url("/whole"), server.CaFile(), 1000, false},
      {"untrusted certificate", server.Url("/whole"), "/etc/ssl/certs/ca-certificates.crt", 1 << 20, false},
      {"plain http", plain.Url("/whole"), server.CaFile(), 1 << 20, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("download");
    const StepResult r = DownloadFile(c.url, path, DownloadLimits{c.max}, c.ca, nullptr);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.message;
    struct stat st {};
    if (c.ok) {
      EXPECT_EQ(ReadFile(path), body) << c.name;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_NE(stat(path.c_str(), &st), 0) << c.name << ": a failed download leaves no file";
    }
  }
  EXPECT_EQ(plain.RequestCount(), 0u) << "a plain-http address is never fetched";
}

// A peer that trickles ends the transfer at the speed floor or the time
// limit, whichever the download has; a fast one is not held by either.
TEST(UpdateSteps, TricklingPeersEndAtTheirLimits) {
  HttpTestServer::Options options;
  options.tls = true;
  HttpTestServer server(options);
  const std::string body(300000, 'b');
  server.SetReply("/whole", HttpReply::Ok(body));
  // 20 bytes a second, for ever.
  server.SetReply("/trickle", HttpReply::Endless().Paced(2, std::chrono::milliseconds(100)));
  // 20 KiB a second, over a floor of 1 KiB a second, for ever.
  server.SetReply("/steady", HttpReply::Endless().Paced(2048, std::chrono::milliseconds(100)));
  // The same pace for a body whose length is announced: 15 s.
  server.SetReply("/steady-whole", HttpReply::Ok(body).Paced(2048, std::chrono::milliseconds(100)));
  TempDir dir("update-trickle");
  struct Case {
    const char* name;
    const char* path;
    DownloadLimits limits;
    bool ok;
  };
  // A second, and one for every MiB: the steady pace is too slow for it.
  constexpr long kBase = 1;
  constexpr long kRate = 1 << 20;
  const Case cases[] = {
      {"under the floor", "/trickle", DownloadLimits{1 << 30, 0, 1024, 2}, false},
      {"past the time limit", "/steady", DownloadLimits{1 << 30, 2, 1024, 60}, false},
      {"fast enough for both", "/whole", DownloadLimits{1 << 20, 30, 1024, 2}, true},
      {"slower than its announced size allows", "/steady-whole", DownloadLimits{1 << 30, 0, 1024, 60, kBase, kRate},
       false},
      {"slower than what came allows", "/steady", DownloadLimits{1 << 30, 0, 1024, 60, kBase, kRate}, false},
      {"fast enough for its size", "/whole", DownloadLimits{1 << 20, 0, 1024, 60, 30, 1024}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("download");
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    StepResult r;
    std::thread transfer([&] {
      r = DownloadFile(server.Url(c.path), path, c.limits, server.CaFile(), &cancel);
      done = true;
    });
    const bool ended = test_support::AwaitCondition([&] { return done.load(); });
    cancel = true;
    transfer.join();
    EXPECT_TRUE(ended) << "the transfer went on";
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.ok, c.ok) << r.message;
    if (!c.ok) {
      EXPECT_NE(r.message.find("Timeout"), std::string::npos) << r.message;
    }
  }
}

TEST(UpdateSteps, UnpackAndSwapReplaceTheBundleOnlyWithAMatchingOne) {
  TempDir dir("update-install");
  const std::string installed = MakeBundle(dir.File("installed"), kBundleId, "1.0");
  const std::string fresh = MakeBundle(dir.File("fresh"), kBundleId, "2.0");
  const std::string stranger = MakeBundle(dir.File("stranger"), "com.example.Other", "9.0");
  std::string why;
  ASSERT_TRUE(update_feed::MakeUpdateArchive(fresh, dir.File("fresh.tar.gz"), &why)) << why;
  ASSERT_TRUE(update_feed::MakeUpdateArchive(stranger, dir.File("stranger.tar.gz"), &why)) << why;
  ASSERT_TRUE(WriteFile(dir.File("broken.tar.gz"), "not an archive"));
  const std::string staging = StagingFolderOf(installed);

  for (const char* refused : {"stranger.tar.gz", "broken.tar.gz"}) {
    const StepResult r = UnpackFile(dir.File(refused), staging, "Probe.app", kBundleId);
    EXPECT_FALSE(r.ok) << refused;
    EXPECT_FALSE(std::filesystem::exists(staging)) << refused;
    EXPECT_EQ(ReadFile(installed + "/Contents/MacOS/marker"), "1.0");
  }
  EXPECT_FALSE(SwapInStagedBundle(installed, staging).ok) << "nothing staged";
  EXPECT_EQ(ReadFile(installed + "/Contents/MacOS/marker"), "1.0");

  const StepResult unpacked = UnpackFile(dir.File("fresh.tar.gz"), staging, "Probe.app", kBundleId);
  ASSERT_TRUE(unpacked.ok) << unpacked.message;
  EXPECT_EQ(ReadFile(installed + "/Contents/MacOS/marker"), "1.0") << "unpacking leaves the running bundle alone";
  const StepResult swapped = SwapInStagedBundle(installed, staging);
  ASSERT_TRUE(swapped.ok) << swapped.message;
  EXPECT_EQ(ReadFile(installed + "/Contents/MacOS/marker"), "2.0");
  EXPECT_FALSE(std::filesystem::exists(staging));
}

// The archive unpacked is the one whose signature was checked: what takes
// its name after the check (another bundle's archive, a link to one, a
// FIFO) is never opened, and the file checked rewritten in place (the same
// file, other bytes) is not what is unpacked.
TEST(UpdateSteps, TheArchiveCheckedIsTheOneUnpacked) {
  TempDir dir("update-checked");
  const std::string installed = MakeBundle(dir.File("installed"), kBundleId, "1.0");
  const std::string fresh = MakeBundle(dir.File("fresh"), kBundleId, "2.0");
  const std::string other = MakeBundle(dir.File("other"), kBundleId, "6.6");
  std::string why;
  ASSERT_TRUE(update_feed::MakeUpdateArchive(other, dir.File("other.tar.gz"), &why)) << why;
  const std::string staging = StagingFolderOf(installed);
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> replacements = {
      {"another archive renamed over it",
       [&](const std::string& path) { std::filesystem::copy_file(dir.File("other.tar.gz"), path + ".new");
                                       std::filesystem::rename(path + ".new", path); }},
      {"a link to another archive",
       [&](const std::string& path) { std::filesystem::remove(path);
                                       std::filesystem::create_symlink(dir.File("other.tar.gz"), path); }},
      {"a FIFO", [&](const std::string& path) { std::filesystem::remove(path);
                                                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"another archive written over its bytes in place",
       [&](const std::string& path) {
         struct stat before {}, after {};
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << ReadFile(dir.File("other.tar.gz"));
         ASSERT_EQ(stat(path.c_str(), &after), 0);
         ASSERT_EQ(after.st_ino, before.st_ino);
         ASSERT_EQ(ReadFile(path), ReadFile(dir.File("other.tar.gz")));
       }},
  };
  for (const auto& [name, replace] : replacements) {
    SCOPED_TRACE(name);
    const std::string archive = dir.File("fresh.tar.gz");
    std::filesystem::remove(archive);
    ASSERT_TRUE(update_feed::MakeUpdateArchive(fresh, archive, &why)) << why;
    ASSERT_TRUE(update_feed::SignFile(UPDATE_TEST_PRIVATE_KEY, archive, archive + ".sig", &why)) << why;
    ScopedFd verified;
    const StepResult checked = VerifyFileSignature(archive, archive + ".sig", TestPublicKey(), &verified);
    ASSERT_TRUE(checked.ok) << checked.message;
    replace(archive);
    const StepResult unpacked = UnpackBundle(verified.get(), staging, "Probe.app", kBundleId);
    ASSERT_TRUE(unpacked.ok) << unpacked.message;
    EXPECT_EQ(ReadFile(staging + "/Probe.app/Contents/MacOS/marker"), "2.0");
    std::filesystem::remove_all(staging);
  }
}

// The program blocks its stop signals in every thread and may ignore
// others; the archive tool it starts begins with nothing blocked and
// nothing ignored, as a tool started from a shell would. The `tar` first on
// PATH writes down the state it started with and becomes the real one.
TEST(UpdateSteps, TheArchiveToolStartsWithTheDefaultSignalState) {
  TempDir dir("update-tool-signals");
  const std::string fresh = MakeBundle(dir.File("fresh"), kBundleId, "2.0");
  const std::string installed = MakeBundle(dir.File("installed"), kBundleId, "1.0");
  std::string why;
  ASSERT_TRUE(update_feed::MakeUpdateArchive(fresh, dir.File("fresh.tar.gz"), &why)) << why;
  ASSERT_EQ(access("/usr/bin/tar", X_OK), 0);
  test_support::PutTheRecorderFirstOnPath(SIGNAL_STATE_RECORDER, dir.File("bin"), "tar", dir.File("tool-signals"));
  setenv("SIGNAL_STATE_THEN", "/usr/bin/tar", 1);

  StepResult unpacked;
  {
    test_support::StopSignalsBlockedHere blocked;
    unpacked = UnpackFile(dir.File("fresh.tar.gz"), StagingFolderOf(installed), "Probe.app", kBundleId);
  }

  ASSERT_TRUE(unpacked.ok) << unpacked.message;
  const auto tool = test_support::ParseSignalState(ReadFile(dir.File("tool-signals")));
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->blocked, 0u);
  EXPECT_EQ(tool->ignored, 0u);
}

}  // namespace

// With libcurl's signals off, a SIGPIPE raised on the transfer's thread
// (OpenSSL writing to a socket its peer closed) would end the program
// without a word. Here one is raised while the server holds its answer.
TEST(UpdateSteps, ASigpipeOnTheTransfersThreadLeavesTheProgramRunning) {
  HttpTestServer::Options options;
  options.tls = true;
  HttpTestServer server(options);
  const std::string body(1000, 'b');
  HttpReply reply = HttpReply::Ok(body);
  reply.delay = std::chrono::milliseconds(500);
  server.SetReply("/slow", reply);
  TempDir dir("update-sigpipe");
  // The test server ignores SIGPIPE for the whole process; a program does not.
  signal(SIGPIPE, SIG_DFL);
  StepResult result;
  std::thread transfer([&] { result = DownloadFile(server.Url("/slow"), dir.File("download"), DownloadLimits{1 << 20}, server.CaFile(), nullptr); });
  ASSERT_TRUE(server.WaitForRequests(1));
  ASSERT_EQ(pthread_kill(transfer.native_handle(), SIGPIPE), 0);
  transfer.join();
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(ReadFile(dir.File("download")), body);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  signal(SIGPIPE, SIG_IGN);
}
