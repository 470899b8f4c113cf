// The plug-in program with one of the files it keeps replaced by what no
// program keeps: a FIFO, a link to /dev/zero, a file past its bound. It
// starts, serves a game to its end and ends with status 0 as usual; its
// log names the file once; a file it writes during the run is moved aside
// first, under a name of its own, said in one line naming both; a file it
// only reads stays as it was.

#include "kept_file.h"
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

class PluginProgramKeptFilesTest : public PluginProgramTest, public ::testing::WithParamInterface<KeptFileCase> {};

TEST_P(PluginProgramKeptFilesTest, StartsServesAndEndsAsUsualAndSaysSoOnce) {
  const KeptFileCase& c = GetParam();
  const std::string path = std::string(std::getenv("HOME")) + "/" + c.file;
  test_support::MakeKeptFileShape(c.shape, path, c.bound);
  const std::string kind = orbion_platform::DescribeWhatStandsAt(path);

  Start();
  SendLaunch("Road Game");
  ASSERT_TRUE(ReadUntil(orbion_data::ob_gs::CMD_G2O_CONSUMING_START_NOTIFY)) << Log();
  SendStop();
  ASSERT_TRUE(ReadUntil(orbion_data::ob_gs::CMD_G2O_CONSUMING_END_NOTIFY)) << Log();
  ReadToTheEnd();
  EXPECT_TRUE(ExitsWithZero()) << Log();

  test_support::ExpectKeptFileHandled(Log(), path, c.said + path + c.said_after, kind, c.written, c.bound);
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, PluginProgramKeptFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeptFileCase>& info) { return info.param.id; });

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
