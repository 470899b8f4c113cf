// The window program with one of the files it keeps replaced by what no
// program keeps: a FIFO, a link to /dev/zero, a file past its bound. It
// starts, answers its parent's start command and ends with status 0 as
// usual; its log names the file once; a file it writes during the run is
// moved aside first, under a name of its own, said in one line naming
// both; a file it only reads stays as it was. Without the settings (the
// sign-in is in them) the start is refused, as for any player not signed
// in; with them, the game runs to the end its scenario gives it, or (for
// the tips, which the game's window reads) plays until SIGTERM ends it.

#include "crgame_program_fixture.h"
#include "kept_file.h"
#include "plist_io.h"
#include "test_support/kept_file_shapes.h"

namespace crgame_program_test {
namespace {

using test_support::KeptFileShape;

constexpr std::size_t kSuiteBound = 4u << 20;
constexpr std::size_t kConfigurationBound = 1u << 20;
constexpr std::size_t kTipsBound = 4u << 20;

struct KeptFileCase {
  const char* id;
  const char* file;  // under $HOME
  KeptFileShape shape;
  std::size_t bound;
  const char* said;        // the line's words before the path
  const char* said_after;  // and after it
  bool written;            // the program writes it while it serves a game
  enum { kRefused, kEnds, kPlays } run;  // refused without the sign-in, ends by its scenario, or plays
};

const char kSettings[] = "Library/Preferences/com.brinmoor.cirra.mac.orbion.plist";
const char kOwnSuite[] = "Library/Preferences/com.brinmoor.cirra.mac.orbion.CRGame.plist";
const char kReporterStore[] = "Library/Preferences/com.brinmoor.kravik.keyValueStorage.plist";
const char kConfiguration[] = "com.brinmoor.cirra.cgsysconfig.plist";
const char kTips[] = "Library/Caches/com.brinmoor.cirra.mac.orbion.CRGame/gametips";
#define SUITE_SAID "user defaults: the suite ", " reads as empty: "
#define CONFIGURATION_SAID "the SDK configuration does not read: ", ": "
#define TIPS_SAID "the game tips does not read: ", ": "

const KeptFileCase kCases[] = {
    {"SettingsFifo", kSettings, KeptFileShape::kFifo, kSuiteBound, SUITE_SAID, false, KeptFileCase::kRefused},
    {"SettingsDeviceLink", kSettings, KeptFileShape::kDeviceLink, kSuiteBound, SUITE_SAID, false, KeptFileCase::kRefused},
    {"SettingsOversized", kSettings, KeptFileShape::kOversized, kSuiteBound, SUITE_SAID, false, KeptFileCase::kRefused},
    {"OwnSuiteFifo", kOwnSuite, KeptFileShape::kFifo, kSuiteBound, SUITE_SAID, true, KeptFileCase::kEnds},
    {"OwnSuiteDeviceLink", kOwnSuite, KeptFileShape::kDeviceLink, kSuiteBound, SUITE_SAID, true, KeptFileCase::kEnds},
    {"OwnSuiteOversized", kOwnSuite, KeptFileShape::kOversized, kSuiteBound, SUITE_SAID, true, KeptFileCase::kEnds},
    {"ReporterStoreFifo", kReporterStore, KeptFileShape::kFifo, kSuiteBound, SUITE_SAID, true, KeptFileCase::kEnds},
    {"ReporterStoreDeviceLink", kReporterStore, KeptFileShape::kDeviceLink, kSuiteBound, SUITE_SAID, true, KeptFileCase::kEnds},
    {"ReporterStoreOversized", kReporterStore, KeptFileShape::kOversized, kSuiteBound, SUITE_SAID, true, KeptFileCase::kEnds},
    {"ConfigurationFifo", kConfiguration, KeptFileShape::kFifo, kConfigurationBound, CONFIGURATION_SAID, false, KeptFileCase::kEnds},
    {"ConfigurationDeviceLink", kConfiguration, KeptFileShape::kDeviceLink, kConfigurationBound, CONFIGURATION_SAID,
     false, KeptFileCase::kEnds},
    {"ConfigurationOversized", kConfiguration, KeptFileShape::kOversized, kConfigurationBound, CONFIGURATION_SAID,
     false, KeptFileCase::kEnds},
    {"TipsFifo", kTips, KeptFileShape::kFifo, kTipsBound, TIPS_SAID, false, KeptFileCase::kPlays},
    {"TipsDeviceLink", kTips, KeptFileShape::kDeviceLink, kTipsBound, TIPS_SAID, false, KeptFileCase::kPlays},
    {"TipsOversized", kTips, KeptFileShape::kOversized, kTipsBound, TIPS_SAID, false, KeptFileCase::kPlays},
};

void PrintTo(const KeptFileCase& c, std::ostream* out) { *out << c.id; }

class CRGameKeptFilesTest : public CRGameProgramTest, public ::testing::WithParamInterface<KeptFileCase> {};

TEST_P(CRGameKeptFilesTest, StartsAnswersAndEndsAsUsualAndSaysSoOnce) {
  const KeptFileCase& c = GetParam();
  const std::string path = std::string(std::getenv("HOME")) + "/" + c.file;
  StoreSignIn();
  test_support::MakeKeptFileShape(c.shape, path, c.bound);
  const std::string kind = orbion_platform::DescribeWhatStandsAt(path);
  if (c.run == KeptFileCase::kPlays) {
    StartParent(R"([{"expect": {"cmd": 1}},
      {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Road Game"}}}},
      {"expect": {"cmd": 5, "status_id": 21}},
      {"send": {"cmd": 11, "payload": {"play": true}}},
      {"expect": {"cmd": 5, "status_id": 32}}])");
    StartGameUnderParent();
    ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "done"), kExitDeadline));
    game_->Kill(SIGTERM);
  } else {
    UseScenario(R"({"start": {"attempts": [[
        {"status": 11, "context": {"code": 0}},
        {"status": 21, "context": {"code": 0, "instanceId": "inst-1"}},
        {"status": 33, "context": {"code": 7, "errorCode": 7, "subCode": 8, "errorModule": 1}}]]}})");
    StartParent(kStartScript);
    StartGameUnderParent();
    if (c.run == KeptFileCase::kEnds) {
      ASSERT_TRUE(WaitReceived(6));
      EXPECT_EQ(ReportedStatuses(), (std::vector<int>{11, 21, 33}));
    } else {
      ASSERT_TRUE(WaitReceived(4));
      game_->Kill(SIGTERM);
    }
  }
  EXPECT_TRUE(ExitsWithZero());

  // Said once when it is read, once when it is moved aside (a file first
  // met by a write only then).
  const std::string log = Log();
  const std::size_t said = test_support::CountLinesHolding(log, c.said + path + c.said_after);
  const std::string aside = path + ".corrupt-1";
  EXPECT_EQ(test_support::CountLinesHolding(log, path), said + (c.written ? 1 : 0)) << log;
  if (c.written) {
    EXPECT_LE(said, 1u) << log;
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(aside), kind);
    EXPECT_EQ(test_support::CountLinesHolding(log, "moved it aside to " + aside), 1u) << log;
    std::string error;
    auto now = orbion_platform::plist::ReadFile(path, &error, c.bound);
    ASSERT_TRUE(now) << error;
    EXPECT_NE(now->AsDictionary(), nullptr);
  } else {
    EXPECT_EQ(said, 1u) << log;
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path), kind);
    EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(aside).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, CRGameKeptFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeptFileCase>& info) { return info.param.id; });

}  // namespace
}  // namespace crgame_program_test
