// The client with one of the suites it keeps through its crash reporter
// (its own, and the reporter's store the three programs share) replaced by
// what no program keeps: a FIFO, a link to /dev/zero, a file past its
// bound. It starts, greets its UI, serves the plug-in socket and ends with
// status 0 when the UI leaves, as usual; the suite, written at the start,
// is moved aside first under a name of its own, said in one line naming
// both, and read as a suite again.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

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

namespace {

using test_support::KeptFileShape;

constexpr std::size_t kSuiteBound = 4u << 20;

struct KeptFileCase {
  const char* id;
  const char* file;  // under $HOME
  KeptFileShape shape;
};

const char kOwnSuite[] = "Library/Preferences/com.brinmoor.orbion.mac.Orbion.plist";
const char kReporterStore[] = "Library/Preferences/com.brinmoor.kravik.keyValueStorage.plist";

const KeptFileCase kCases[] = {
    {"OwnSuiteFifo", kOwnSuite, KeptFileShape::kFifo},
    {"OwnSuiteDeviceLink", kOwnSuite, KeptFileShape::kDeviceLink},
    {"OwnSuiteOversized", kOwnSuite, KeptFileShape::kOversized},
    {"ReporterStoreFifo", kReporterStore, KeptFileShape::kFifo},
    {"ReporterStoreDeviceLink", kReporterStore, KeptFileShape::kDeviceLink},
    {"ReporterStoreOversized", kReporterStore, KeptFileShape::kOversized},
};

void PrintTo(const KeptFileCase& c, std::ostream* out) { *out << c.id; }

class OrbionMacKeptFilesTest : public ::testing::TestWithParam<KeptFileCase> {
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

TEST_P(OrbionMacKeptFilesTest, StartsServesAndEndsAsUsualAndSaysSoOnce) {
  const KeptFileCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(KeptFiles, OrbionMacKeptFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeptFileCase>& info) { return info.param.id; });

}  // namespace
