// The window program with one of the files it keeps replaced by what no
// program keeps: a FIFO, a link to /dev/zero, a file past its bound, its
// own suite by one of more values than a suite may hold (4 MiB of
// <true/>, which cost the program a second to read and write back). It
// starts, answers its parent's start command and ends with status 0 as
// usual; its log names the file once; a file it writes during the run is
// moved aside first, under a name of its own, said in one line naming
// both; a file it only reads stays as it was. Without the settings (the
// sign-in is in them) the start is refused, as for any player not signed
// in; with them, the game runs to the end its scenario gives it, or (for
// the tips, which the game's window reads) plays until SIGTERM ends it.

#include <signal.h>

#include "crgame_program_fixture.h"
#include "kept_file.h"
#include "plist_io.h"
#include "test_support/kept_file_shapes.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace crgame_program_test {
namespace {

using test_support::CountLinesHolding;
using test_support::KeptFileShape;
constexpr auto& kSettings = test_support::kSettingsSuiteFile;
constexpr auto& kReporterStore = test_support::kReporterStoreFile;
constexpr auto& kConfiguration = test_support::kSdkConfigurationFile;
constexpr std::size_t kSuite = test_support::kSuiteBound;
constexpr std::size_t kConfig = test_support::kSdkConfigurationBound;
constexpr std::size_t kTipsBound = 4u << 20;
constexpr char kOwnSuite[] = "Library/Preferences/com.brinmoor.cirra.mac.orbion.CRGame.plist";
constexpr char kTips[] = "Library/Caches/com.brinmoor.cirra.mac.orbion.CRGame/gametips";
#define SUITE_SAID KEPT_FILE_SUITE_SAID
#define CONFIG_SAID KEPT_FILE_CONFIGURATION_SAID
#define TIPS_SAID "the game tips does not read: ", ": "

// The start, then play until the first frame.
const char kPlayScript[] = R"([{"expect": {"cmd": 1}},
  {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Road Game"}}}},
  {"expect": {"cmd": 5, "status_id": 21}},
  {"send": {"cmd": 11, "payload": {"play": true}}},
  {"expect": {"cmd": 5, "status_id": 32}}])";

// How the program's run goes: its start refused without the sign-in, its
// game ended by the scenario, or its game played until SIGTERM.
enum class GameRun { kRefused, kEnds, kPlays };

struct CRGameKeptFileCase {
  test_support::KeptFileCase file;
  GameRun run;
};
void PrintTo(const CRGameKeptFileCase& c, std::ostream* out) { *out << c.file.id; }

const CRGameKeptFileCase kCases[] = {
    {{"SettingsFifo", kSettings, KeptFileShape::kFifo, kSuite, SUITE_SAID, false}, GameRun::kRefused},
    {{"SettingsDeviceLink", kSettings, KeptFileShape::kDeviceLink, kSuite, SUITE_SAID, false}, GameRun::kRefused},
    {{"SettingsOversized", kSettings, KeptFileShape::kOversized, kSuite, SUITE_SAID, false}, GameRun::kRefused},
    {{"OwnSuiteFifo", kOwnSuite, KeptFileShape::kFifo, kSuite, SUITE_SAID, true}, GameRun::kEnds},
    {{"OwnSuiteDeviceLink", kOwnSuite, KeptFileShape::kDeviceLink, kSuite, SUITE_SAID, true}, GameRun::kEnds},
    {{"OwnSuiteOversized", kOwnSuite, KeptFileShape::kOversized, kSuite, SUITE_SAID, true}, GameRun::kEnds},
    {{"OwnSuiteTooManyValues", kOwnSuite, KeptFileShape::kTooManyValues, kSuite, SUITE_SAID, true}, GameRun::kEnds},
    {{"ReporterStoreFifo", kReporterStore, KeptFileShape::kFifo, kSuite, SUITE_SAID, true}, GameRun::kEnds},
    {{"ReporterStoreDeviceLink", kReporterStore, KeptFileShape::kDeviceLink, kSuite, SUITE_SAID, true}, GameRun::kEnds},
    {{"ReporterStoreOversized", kReporterStore, KeptFileShape::kOversized, kSuite, SUITE_SAID, true}, GameRun::kEnds},
    {{"ConfigurationFifo", kConfiguration, KeptFileShape::kFifo, kConfig, CONFIG_SAID, false}, GameRun::kEnds},
    {{"ConfigurationDeviceLink", kConfiguration, KeptFileShape::kDeviceLink, kConfig, CONFIG_SAID, false}, GameRun::kEnds},
    {{"ConfigurationOversized", kConfiguration, KeptFileShape::kOversized, kConfig, CONFIG_SAID, false}, GameRun::kEnds},
    {{"TipsFifo", kTips, KeptFileShape::kFifo, kTipsBound, TIPS_SAID, false}, GameRun::kPlays},
    {{"TipsDeviceLink", kTips, KeptFileShape::kDeviceLink, kTipsBound, TIPS_SAID, false}, GameRun::kPlays},
    {{"TipsOversized", kTips, KeptFileShape::kOversized, kTipsBound, TIPS_SAID, false}, GameRun::kPlays},
};

class CRGameKeptFilesTest : public CRGameProgramTest, public ::testing::WithParamInterface<CRGameKeptFileCase> {};

TEST_P(CRGameKeptFilesTest, StartsAnswersAndEndsAsUsualAndSaysSoOnce) {
  const test_support::KeptFileCase& c = GetParam().file;
  const GameRun run = GetParam().run;
  const std::string path = std::string(std::getenv("HOME")) + "/" + c.file;
  StoreSignIn();
  test_support::MakeKeptFileShape(c.shape, path, c.bound);
  const std::string kind = orbion_platform::DescribeWhatStandsAt(path);
  if (run == GameRun::kPlays) {
    StartParent(kPlayScript);
    StartGameUnderParent();
    ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "done"), kExitDeadline));
    game_->Kill(SIGTERM);
  } else {
    StartAGameTheScenarioEnds();
    if (run == GameRun::kEnds) {
      ASSERT_TRUE(WaitReceived(6));
      EXPECT_EQ(ReportedStatuses(), (std::vector<int>{11, 21, 33}));
    } else {
      ASSERT_TRUE(WaitReceived(4));
      game_->Kill(SIGTERM);
    }
  }
  EXPECT_TRUE(ExitsWithZero());

  test_support::ExpectKeptFileHandled(Log(), path, c.said + path + c.said_after, kind, c.written, c.bound);
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, CRGameKeptFilesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CRGameKeptFileCase>& info) { return info.param.file.id; });

// The settings and the SDK configuration are the user's, and some keep
// them in a folder of their own, linked in place (a dotfile manager). The
// program reads both through the links: the game starts on the sign-in in
// them, at the user's frame rate, in the environment of the user's region;
// what it writes (the guide, once shown) lands in the user's file, beside
// the user's other values, and the links stand as the user made them.
TEST_F(CRGameProgramTest, TheUsersSettingsAndConfigurationKeptAsLinksAreReadAndWrittenThroughThem) {
  using orbion_platform::plist::Value;
  const std::string mine = test_support::KeepUsersFilesAsLinks(
      Value(Value::Dictionary{{"cirraToken", "token-7"}, {"userId", "u-7"}, {"openId", "open-7"}, {"videoFps", 30},
                              {"autoGameAdaptive", false}, {"showGameGuide", true}, {"firstLaunchGame", false},
                              {"theirs", "kept"}}),
      Value(Value::Dictionary{{"setting", Value::Dictionary{{"region", "PRE"}}}}));
  StartParent(kPlayScript);
  StartGameUnderParent();
  ASSERT_TRUE(parent_->WaitForLine(test_support::MemberIs("event", "done"), kExitDeadline)) << Log();
  // The guide is said to be shown once it shows, with the first frame.
  std::optional<orbion_platform::plist::Value> written;
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    written = orbion_platform::plist::ReadFile(mine + "/orbion.plist");
    return written && written->Find("showGameGuide") != nullptr && *written->Find("showGameGuide") == Value(false);
  })) << Log();
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());

  bool init_seen = false;
  bool fps_seen = false;
  for (const Json::Value& line : JournalLines()) {
    if (line["call"] == "initWithListener") {
      init_seen = true;
      EXPECT_EQ(line["envType"].asInt(), 0) << "the user's region";
      EXPECT_EQ(line["userId"].asString(), "u-7");
    }
    if (line["call"] == "setConfigFps") fps_seen = line["fps"].asInt() == 30;
  }
  EXPECT_TRUE(init_seen);
  EXPECT_TRUE(fps_seen) << "the user's frame rate";
  test_support::ExpectUsersLinksStand();
  written = orbion_platform::plist::ReadFile(mine + "/orbion.plist");
  ASSERT_TRUE(written);
  for (const char* key : {"cirraToken", "userId", "openId", "videoFps", "theirs"}) {
    EXPECT_NE(written->Find(key), nullptr) << key;
  }
  EXPECT_EQ(CountLinesHolding(Log(), std::string(std::getenv("HOME")) + "/" + kSettings), 0u) << Log();
}

// The reporter's store at its value bound (no program writes one) given
// the program's new keys: each change is refused with one line naming the
// bound, and the store stays as it is, every value in it (nothing moved
// aside); the start goes on as usual.
TEST_F(CRGameProgramTest, AReporterStoreAtItsValueBoundRefusesNewKeysAndStaysAsItIs) {
  StoreSignIn();
  const std::string store = std::string(std::getenv("HOME")) + "/" + kReporterStore;
  using orbion_platform::plist::Value;
  // The dictionary, its key and the array: 65,536 values, the most a suite
  // may hold.
  ASSERT_TRUE(orbion_platform::plist::WriteFile(store, Value(Value::Dictionary{{"k", Value::Array(65536 - 3, true)}}),
                                                orbion_platform::plist::Format::kBinary));
  ASSERT_TRUE(orbion_platform::plist::ReadFile(store, nullptr, kSuite)) << "the store reads";
  const std::string bytes = test_support::ReadFile(store);
  StartAGameTheScenarioEnds();
  ASSERT_TRUE(WaitReceived(6));
  EXPECT_EQ(ReportedStatuses(), (std::vector<int>{11, 21, 33}));
  EXPECT_TRUE(ExitsWithZero());

  // The reporter says its lines in its console store.
  const std::string said = test_support::ReadFile(std::string(std::getenv("HOME")) +
                                                  "/Library/Logs/com.brinmoor.kravik.console/console.log");
  const std::size_t refused = CountLinesHolding(said, "error while writing data");
  EXPECT_GE(refused, 1u) << said;
  EXPECT_EQ(CountLinesHolding(said, "error while writing data : cannot write " + store + ": more than 65536 values"),
            refused)
      << said;
  EXPECT_EQ(CountLinesHolding(said, "not stored"), 0u) << said;
  EXPECT_EQ(CountLinesHolding(Log(), store), 0u) << Log();
  EXPECT_TRUE(test_support::ReadFile(store) == bytes) << "the store stays as it is";
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(store + ".corrupt-1"), "");
}

constexpr char kBundleId[] = "com.brinmoor.cirra.mac.orbion.CRGame";

// One of the reporter's files replaced: the program says hello, starts the
// game on its parent's command (and its reporter with it), moves the file
// aside with one line naming both names when it writes it, and ends as
// usual when its parent goes: its start finished, so its start-up counter
// is back at 0.
TEST_F(CRGameProgramTest, WhatStandsInThePlaceOfAReporterFileIsMovedAside) {
  StoreSignIn();
  for (const test_support::ReporterKeptFile& file : test_support::ReporterFilesWrittenAtStart(kBundleId)) {
    for (KeptFileShape shape : file.shapes) {
      SCOPED_TRACE(std::string(NameOf(shape)) + " in the place of " + file.name);
      test_support::ClearReporterFiles();
      test_support::MakeKeptFileShape(shape, file.path, file.bound);
      StartParent(kStartScript);
      StartGameUnderParent();
      // The game's start statuses: its start command was taken.
      ASSERT_TRUE(WaitReceived(5));
      EXPECT_TRUE(test_support::AwaitMovedAside(file.path, shape, game_->pid()));
      parent_->process().Kill(SIGKILL);
      ASSERT_TRUE(ExitsWithZero());
      EXPECT_TRUE(test_support::StartUpCounterIsZero(kBundleId));
    }
  }
}

// What stands at the lock's or the temporary file's name of the program's
// own suite (a FIFO, a directory, a link) is moved aside at its first write,
// said in one line naming both names, and the write goes on: the start-up
// counter is stored and, at the program's end, back at 0.
TEST_F(CRGameProgramTest, WhatStandsAtTheOwnSuitesLockOrTemporaryNameIsMovedAside) {
  StoreSignIn();
  const std::string suite = std::string(std::getenv("HOME")) + "/" + kOwnSuite;
  for (const char* name : {".lock", ".tmp"}) {
    for (KeptFileShape shape : {KeptFileShape::kFifo, KeptFileShape::kDirectory, KeptFileShape::kDeviceLink}) {
      SCOPED_TRACE(std::string(NameOf(shape)) + " at " + name);
      const std::string path = suite + name;
      std::filesystem::remove_all(path);
      std::filesystem::remove_all(path + ".corrupt-1");
      test_support::MakeKeptFileShape(shape, path, 0);
      StartParent(kStartScript);
      StartGameUnderParent();
      ASSERT_TRUE(WaitReceived(5));
      parent_->process().Kill(SIGKILL);
      ASSERT_TRUE(ExitsWithZero());
      const std::string log = Log();
      EXPECT_EQ(CountLinesHolding(log, path + ": not a regular file"), 1u) << log;
      EXPECT_EQ(CountLinesHolding(log, "moved aside to " + path + ".corrupt-1"), 1u) << log;
      EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1"), test_support::KindOf(shape));
      EXPECT_TRUE(test_support::StartUpCounterIsZero(kBundleId));
    }
  }
}

}  // namespace
}  // namespace crgame_program_test
