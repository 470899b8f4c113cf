// The plug-in program with one of the files it keeps replaced by what no
// program keeps: a FIFO, a link to /dev/zero, a file past its bound. It
// starts, serves a game to its end and ends with status 0 as usual; its
// log names the file once; a file it writes during the run is moved aside
// first, under a name of its own, said in one line naming both; a file it
// only reads stays as it was.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "kept_file.h"
#include "plist_io.h"
#include "plugin_program_fixture.h"
#include "test_support/kept_file_shapes.h"

namespace cirra4orbion_test {
namespace {

using test_support::KeptFileCase;
using test_support::KeptFileShape;
constexpr auto& kSettings = test_support::kSettingsSuiteFile;
constexpr auto& kReporterStore = test_support::kReporterStoreFile;
constexpr auto& kConfiguration = test_support::kSdkConfigurationFile;
constexpr std::size_t kSuite = test_support::kSuiteBound;
constexpr std::size_t kConfig = test_support::kSdkConfigurationBound;
constexpr char kOwnSuite[] = "Library/Preferences/com.brinmoor.cirra.mac.orbion.Cirra4Orbion.test.plist";
#define SUITE_SAID KEPT_FILE_SUITE_SAID
#define CONFIG_SAID KEPT_FILE_CONFIGURATION_SAID

const KeptFileCase kCases[] = {
    {"SettingsFifo", kSettings, KeptFileShape::kFifo, kSuite, SUITE_SAID, true},
    {"SettingsDeviceLink", kSettings, KeptFileShape::kDeviceLink, kSuite, SUITE_SAID, true},
    {"SettingsOversized", kSettings, KeptFileShape::kOversized, kSuite, SUITE_SAID, true},
    {"OwnSuiteFifo", kOwnSuite, KeptFileShape::kFifo, kSuite, SUITE_SAID, true},
    {"OwnSuiteDeviceLink", kOwnSuite, KeptFileShape::kDeviceLink, kSuite, SUITE_SAID, true},
    {"OwnSuiteOversized", kOwnSuite, KeptFileShape::kOversized, kSuite, SUITE_SAID, true},
    {"ReporterStoreFifo", kReporterStore, KeptFileShape::kFifo, kSuite, SUITE_SAID, true},
    {"ReporterStoreDeviceLink", kReporterStore, KeptFileShape::kDeviceLink, kSuite, SUITE_SAID, true},
    {"ReporterStoreOversized", kReporterStore, KeptFileShape::kOversized, kSuite, SUITE_SAID, true},
    {"ConfigurationFifo", kConfiguration, KeptFileShape::kFifo, kConfig, CONFIG_SAID, false},
    {"ConfigurationDeviceLink", kConfiguration, KeptFileShape::kDeviceLink, kConfig, CONFIG_SAID, false},
    {"ConfigurationOversized", kConfiguration, KeptFileShape::kOversized, kConfig, CONFIG_SAID, false},
};

// The program started, a game launched and stopped, and the program's end.
void PlayAGameToItsEnd(PluginProgramTest& test) {
  test.Start();
  test.SendLaunch("Road Game");
  ASSERT_TRUE(test.ReadUntil(orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY)) << test.Log();
  test.SendStop();
  ASSERT_TRUE(test.ReadUntil(orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY)) << test.Log();
  test.ReadToTheEnd();
  EXPECT_TRUE(test.ExitsWithZero()) << test.Log();
}

class PluginProgramKeptFilesTest : public PluginProgramTest, public ::testing::WithParamInterface<KeptFileCase> {};

TEST_P(PluginProgramKeptFilesTest, StartsServesAndEndsAsUsualAndSaysSoOnce) {
  const KeptFileCase& c = GetParam();
  const std::string path = std::string(std::getenv("HOME")) + "/" + c.file;
  test_support::MakeKeptFileShape(c.shape, path, c.bound);
  const std::string kind = orbion_platform::DescribeWhatStandsAt(path);

  PlayAGameToItsEnd(*this);
  if (HasFatalFailure()) return;

  test_support::ExpectKeptFileHandled(Log(), path, c.said + path + c.said_after, kind, c.written, c.bound);
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, PluginProgramKeptFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeptFileCase>& info) { return info.param.id; });

// The settings and the SDK configuration are the user's, and some keep
// them in a folder of their own, linked in place (a dotfile manager). The
// program reads the configuration through its link (the SDK starts in the
// environment of the user's region) and stores the sign-in through the
// settings' link: in the user's file, beside the user's other values, the
// links standing as the user made them.
TEST_F(PluginProgramTest, TheUsersSettingsAndConfigurationKeptAsLinksAreReadAndWrittenThroughThem) {
  using orbion_platform::plist::Value;
  const std::string mine = test_support::KeepUsersFilesAsLinks(
      Value(Value::Dictionary{{"videoFps", 30}, {"theirs", "kept"}}),
      Value(Value::Dictionary{{"setting", Value::Dictionary{{"region", "PRE"}}}}));

  PlayAGameToItsEnd(*this);
  if (HasFatalFailure()) return;

  test_support::ExpectUsersLinksStand();
  const std::optional<Value> written = orbion_platform::plist::ReadFile(mine + "/orbion.plist");
  ASSERT_TRUE(written);
  for (const char* key : {"cirraToken", "userId", "openId"}) {
    const Value* value = written->Find(key);
    EXPECT_TRUE(value != nullptr && value->AsString() != nullptr && !value->AsString()->empty()) << key;
  }
  EXPECT_EQ(*written->Find("videoFps"), Value(30));
  EXPECT_EQ(*written->Find("theirs"), Value("kept"));
  EXPECT_EQ(test_support::CountLinesHolding(Log(), std::string(std::getenv("HOME")) + "/" + kSettings), 0u) << Log();
  bool init_seen = false;
  std::istringstream journal(test_support::ReadFile(sdk_journal_));
  for (std::string line; std::getline(journal, line);) {
    if (line.find("\"initWithListener\"") == std::string::npos) continue;
    init_seen = true;
    EXPECT_NE(line.find("\"envType\":0"), std::string::npos) << "the user's region: " << line;
  }
  EXPECT_TRUE(init_seen);
}

// One of the reporter's files replaced: the program starts, tells its
// client (the test) it is there, moves the file aside with one line naming
// both names when it writes it, and ends as usual when the client goes: its
// start finished, so its start-up counter is back at 0.
TEST_F(PluginProgramTest, WhatStandsInThePlaceOfAReporterFileIsMovedAside) {
  for (const test_support::ReporterKeptFile& file : test_support::ReporterFilesWrittenAtStart(kTestBundleId)) {
    for (KeptFileShape shape : file.shapes) {
      SCOPED_TRACE(std::string(NameOf(shape)) + " in the place of " + file.name);
      test_support::ClearReporterFiles();
      test_support::MakeKeptFileShape(shape, file.path, file.bound);
      received_.clear();
      Start();
      if (HasFatalFailure()) return;
      EXPECT_TRUE(test_support::AwaitMovedAside(file.path, shape, program_->pid()));
      client_.Close();
      ASSERT_TRUE(ExitsWithZero());
      EXPECT_TRUE(test_support::StartUpCounterIsZero(kTestBundleId));
    }
  }
}

}  // namespace
}  // namespace cirra4orbion_test
