// The plug-in program with one of the files it keeps replaced by what no
// program keeps: a FIFO, a link to /dev/zero, a file past its bound. It
// starts, serves a game to its end and ends with status 0 as usual; its
// log names the file once; a file it writes during the run is moved aside
// first, under a name of its own, said in one line naming both; a file it
// only reads stays as it was.

#include "kept_file.h"
#include "plist_io.h"
#include "plugin_program_fixture.h"
#include "test_support/kept_file_shapes.h"

namespace cirra4orbion_test {
namespace {

constexpr std::size_t kSuiteBound = 4u << 20;
constexpr std::size_t kConfigurationBound = 1u << 20;

using test_support::KeptFileShape;

struct KeptFileCase {
  const char* id;
  const char* file;  // under $HOME
  KeptFileShape shape;
  std::size_t bound;
  const char* said;        // the line's words before the path
  const char* said_after;  // and after it
  bool written;            // the program writes it while it serves a game
};

const char kSettings[] = "Library/Preferences/com.brinmoor.cirra.mac.orbion.plist";
const char kOwnSuite[] = "Library/Preferences/com.brinmoor.cirra.mac.orbion.Cirra4Orbion.test.plist";
const char kReporterStore[] = "Library/Preferences/com.brinmoor.kravik.keyValueStorage.plist";
const char kConfiguration[] = "com.brinmoor.cirra.cgsysconfig.plist";
#define SUITE_SAID "user defaults: the suite ", " reads as empty: "
#define CONFIGURATION_SAID "the SDK configuration does not read: ", ": "

const KeptFileCase kCases[] = {
    {"SettingsFifo", kSettings, KeptFileShape::kFifo, kSuiteBound, SUITE_SAID, true},
    {"SettingsDeviceLink", kSettings, KeptFileShape::kDeviceLink, kSuiteBound, SUITE_SAID, true},
    {"SettingsOversized", kSettings, KeptFileShape::kOversized, kSuiteBound, SUITE_SAID, true},
    {"OwnSuiteFifo", kOwnSuite, KeptFileShape::kFifo, kSuiteBound, SUITE_SAID, true},
    {"OwnSuiteDeviceLink", kOwnSuite, KeptFileShape::kDeviceLink, kSuiteBound, SUITE_SAID, true},
    {"OwnSuiteOversized", kOwnSuite, KeptFileShape::kOversized, kSuiteBound, SUITE_SAID, true},
    {"ReporterStoreFifo", kReporterStore, KeptFileShape::kFifo, kSuiteBound, SUITE_SAID, true},
    {"ReporterStoreDeviceLink", kReporterStore, KeptFileShape::kDeviceLink, kSuiteBound, SUITE_SAID, true},
    {"ReporterStoreOversized", kReporterStore, KeptFileShape::kOversized, kSuiteBound, SUITE_SAID, true},
    {"ConfigurationFifo", kConfiguration, KeptFileShape::kFifo, kConfigurationBound, CONFIGURATION_SAID, false},
    {"ConfigurationDeviceLink", kConfiguration, KeptFileShape::kDeviceLink, kConfigurationBound, CONFIGURATION_SAID, false},
    {"ConfigurationOversized", kConfiguration, KeptFileShape::kOversized, kConfigurationBound, CONFIGURATION_SAID, false},
};

void PrintTo(const KeptFileCase& c, std::ostream* out) { *out << c.id; }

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

  // Said once when it is read, once when it is moved aside (a file first
  // met by a write only then).
  const std::size_t said = CountInLog(c.said + path + c.said_after);
  const std::string aside = path + ".corrupt-1";
  EXPECT_EQ(test_support::CountLinesHolding(Log(), path), said + (c.written ? 1 : 0)) << Log();
  if (c.written) {
    EXPECT_LE(said, 1u) << Log();
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(aside), kind);
    EXPECT_EQ(CountInLog("moved it aside to " + aside), 1u) << Log();
    std::string error;
    auto now = orbion_platform::plist::ReadFile(path, &error, c.bound);
    ASSERT_TRUE(now) << error;
    EXPECT_NE(now->AsDictionary(), nullptr);
  } else {
    EXPECT_EQ(said, 1u) << Log();
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path), kind);
    EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(aside).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, PluginProgramKeptFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeptFileCase>& info) { return info.param.id; });

}  // namespace
}  // namespace cirra4orbion_test
