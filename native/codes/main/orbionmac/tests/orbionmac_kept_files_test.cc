// The real OrbionMac with one file it keeps replaced by a FIFO, a link to
// /dev/zero or a file past its reader's bound: the reporter's files (its
// console store, its store's lock, the client's pending summaries, a raw
// crash record of an earlier run), the client's two logs, and the suites it
// keeps through its crash reporter (its own, and the reporter's store the
// three programs share). It starts, tells the UI (played by the test) it is
// there, serves the plug-in socket, moves the file aside with one line
// naming both names when it writes it (a suite is read as a suite again),
// and quits as usual when the UI leaves: its start finished, so its
// start-up counter is back at 0.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "deploy_settings.h"
#include "kept_file.h"
#include "log_decoder.h"
#include "orbion_data_ob_ui.pb.h"
#include "test_support/child_process.h"
#include "test_support/http_test_server.h"
#include "test_support/kept_file_shapes.h"
#include "test_support/local_socket.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using test_support::KeptFileShape;

constexpr char kBundleId[] = "com.brinmoor.orbion.mac.Orbion";

class OrbionMacKeptFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client's log is enciphered for the test's own reader key.
    key_ = &test_support::ProcessLogKey();
    qos_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return test_support::HttpReply::Ok("ok"); });
    setenv("ORBION_QOS_ENDPOINT", qos_.HostPort().c_str(), 1);
    home_ = std::getenv("HOME");
    log_folder_ = home_ + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  }

  // Starts the client on a home holding only `shape` at `path`, and takes
  // its inited notice on the UI socket.
  void Start(KeptFileShape shape, const std::string& path, uint64_t bound) {
    std::filesystem::remove_all(home_ + "/Library");
    test_support::MakeKeptFileShape(shape, path, bound);
    ui_.reset();
    ui_ = std::make_unique<test_support::LocalListener>(common::DeploySettings::Get().SocketFile("ob_ui.socket"));
    client_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{ORBIONMAC_PATH},
                                                           out_.File("stdout"), out_.File("stderr"));
    peer_ = ui_->Accept();
    ASSERT_TRUE(peer_.valid()) << "the client never connected";
    std::string payload;
    ASSERT_EQ(peer_.ReadFrame(&payload), test_support::LocalConnection::ReadStatus::kFrame);
    orbion_data::ob_ui::OrbionMessage first;
    ASSERT_TRUE(first.ParseFromString(payload));
    EXPECT_EQ(first.cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  }

  // The UI leaves: the client ends by itself with status 0, its start-up
  // counter back at 0.
  void EndsAsUsual() {
    peer_.Close();
    const int status = client_->Wait(std::chrono::seconds(120));
    EXPECT_TRUE(test_support::ExitedWith(status, 0))
        << "status " << status << "\n" << test_support::ReadFile(out_.File("stderr"));
    EXPECT_TRUE(test_support::StartUpCounterIsZero(kBundleId));
  }

  std::string LogText() const {
    return logdecode::DecodeLog(test_support::ReadFile(log_folder_ + "/orbionmac_release_new.log"),
                                key_->private_key)
        .text;
  }

  const test_support::LogKeyPair* key_ = nullptr;
  test_support::HttpTestServer qos_;
  test_support::TempDir out_{"orbionmac-out"};
  std::string home_;
  std::string log_folder_;
  std::unique_ptr<test_support::LocalListener> ui_;
  std::unique_ptr<test_support::ChildProcess> client_;
  test_support::LocalConnection peer_;
};

TEST_F(OrbionMacKeptFilesTest, WhatStandsInThePlaceOfAReporterFileIsMovedAside) {
  for (const test_support::ReporterKeptFile& file : test_support::ReporterFilesWrittenAtStart(kBundleId)) {
    for (KeptFileShape shape : file.shapes) {
      SCOPED_TRACE(std::string(NameOf(shape)) + " in the place of " + file.name);
      Start(shape, file.path, file.bound);
      if (HasFatalFailure()) return;
      EXPECT_TRUE(test_support::AwaitMovedAside(file.path, shape, client_->pid()));
      EndsAsUsual();
    }
  }
}

TEST_F(OrbionMacKeptFilesTest, WhatStandsInThePlaceOfALogIsMovedAsideAndSaidInTheNewLog) {
  for (const std::string& path : {log_folder_ + "/orbionmac_release_new.log", log_folder_ + "/orbionmac_release_old.log"}) {
    for (KeptFileShape shape : {KeptFileShape::kFifo, KeptFileShape::kDeviceLink}) {
      SCOPED_TRACE(std::string(NameOf(shape)) + " at " + path);
      Start(shape, path, 0);
      if (HasFatalFailure()) return;
      const std::string line = path + ": not a regular file (" + KindOf(shape) + "); moved aside to " + path +
                               ".corrupt-1";
      EXPECT_TRUE(test_support::AwaitCondition([&] { return LogText().find(line) != std::string::npos; }))
          << LogText();
      EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1"), KindOf(shape));
      EndsAsUsual();
    }
  }
}

constexpr std::size_t kSuiteBound = 4u << 20;

struct SuiteCase {
  const char* id;
  const char* file;  // under $HOME
  KeptFileShape shape;
};

const char kOwnSuite[] = "Library/Preferences/com.brinmoor.orbion.mac.Orbion.plist";
const char kReporterStore[] = "Library/Preferences/com.brinmoor.kravik.keyValueStorage.plist";

const SuiteCase kCases[] = {
    {"OwnSuiteFifo", kOwnSuite, KeptFileShape::kFifo},
    {"OwnSuiteDeviceLink", kOwnSuite, KeptFileShape::kDeviceLink},
    {"OwnSuiteOversized", kOwnSuite, KeptFileShape::kOversized},
    {"ReporterStoreFifo", kReporterStore, KeptFileShape::kFifo},
    {"ReporterStoreDeviceLink", kReporterStore, KeptFileShape::kDeviceLink},
    {"ReporterStoreOversized", kReporterStore, KeptFileShape::kOversized},
};

void PrintTo(const SuiteCase& c, std::ostream* out) { *out << c.id; }

class OrbionMacKeptSuitesTest : public ::testing::TestWithParam<SuiteCase> {
 protected:
  void SetUp() override {
    key_ = &test_support::ProcessLogKey();
    // QoS reports go to a collector of the test's own.
    qos_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return test_support::HttpReply::Ok("ok"); });
    setenv("ORBION_QOS_ENDPOINT", qos_.HostPort().c_str(), 1);
  }
  std::string Log() const {
    const std::string folder = std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
    return logdecode::DecodeLog(test_support::ReadFile(folder + "/orbionmac_release_new.log"), key_->private_key).text;
  }

  const test_support::LogKeyPair* key_ = nullptr;
  test_support::HttpTestServer qos_;
  test_support::TempDir out_{"orbionmac-out"};
};

TEST_P(OrbionMacKeptSuitesTest, StartsServesAndEndsAsUsualAndSaysSoOnce) {
  const SuiteCase& c = GetParam();
  const std::string path = std::string(std::getenv("HOME")) + "/" + c.file;
  test_support::MakeKeptFileShape(c.shape, path, kSuiteBound);
  const std::string kind = orbion_platform::DescribeWhatStandsAt(path);

  test_support::LocalListener ui(common::DeploySettings::Get().SocketFile("ob_ui.socket"));
  test_support::ChildProcess client({ORBIONMAC_PATH}, out_.File("stdout"), out_.File("stderr"));
  test_support::LocalConnection peer = ui.Accept();
  ASSERT_TRUE(peer.valid()) << "the client never connected";
  std::string payload;
  ASSERT_EQ(peer.ReadFrame(&payload), test_support::LocalConnection::ReadStatus::kFrame);
  orbion_data::ob_ui::OrbionMessage inited;
  ASSERT_TRUE(inited.ParseFromString(payload));
  EXPECT_EQ(inited.cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  test_support::LocalConnection plugin =
      test_support::LocalConnection::Connect(common::DeploySettings::Get().SocketFile("ob_gs.socket"));
  EXPECT_TRUE(plugin.valid());
  peer.Close();
  EXPECT_TRUE(test_support::ExitedWith(client.Wait(std::chrono::seconds(60)), 0))
      << test_support::ReadFile(out_.File("stderr"));

  // Written at the start: moved aside first.
  test_support::ExpectKeptFileHandled(Log(), path, "user defaults: the suite " + path + " reads as empty: ", kind, true,
                                      kSuiteBound);
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, OrbionMacKeptSuitesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) { return info.param.id; });

}  // namespace
