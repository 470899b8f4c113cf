// CRCommon's rules against the system-setting stand-ins: display modes and
// the best streaming mode, hot keys, the fn-key mode, mouse acceleration,
// colours, names and the bundle's facts, and the input-idle monitor on
// Qt's offscreen platform (with the SDK stand-in's game-controller
// notifications).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CRLog.h"
#include "CRUserInputIdleMonitor.h"
#include "CRUtils.h"
#include "CirraSDKInterface.h"
#include "ColorHex.h"
#include "DisplayModeUtil.h"
#include "fn_mode.h"
#include "fnswitch.h"
#include "mouse_acceleration.h"
#include "symbolic_hotkeys.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

namespace dm = orbion_platform::displaymodes;
using DisplayModeUtil::_DisplayMode;
using Strings = std::vector<std::string>;

// The log file of this test program (its folder is made so that the
// shared logger writes one).
std::string LogFile() {
  // The block runs once, on the first call, so the folder exists before the path is asked for and
  // later calls get the same string. HOME must be set, because a null pointer cannot become a
  // std::string.
  static const std::string path = [] {
    std::filesystem::create_directories(std::string(getenv("HOME")) +
                                        "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client");
    return CRLog::LogFilePath();
  }();
  return path;
}

// Puts a fresh fake with one display in place of whatever was installed, so each call starts with
// an empty journal. `current` is an index into `modes`, and the returned pointer shares the fake
// so that a test can refuse switches and read what was done.
std::shared_ptr<dm::FakeDisplayModes> InstallDisplay(std::vector<dm::FakeMode> modes, int32_t current) {
  LogFile();  // before the first record makes the shared logger
  auto fake = std::make_shared<dm::FakeDisplayModes>();
  fake->AddDisplay(dm::FakeDisplayModes::kMainDisplay, std::move(modes), current);
  dm::InstallDisplayModes(fake);
  return fake;
}

// The empty braces zero the whole record first, so a field not set here is never left undefined.
_DisplayMode Mode(uint32_t w, uint32_t h, uint32_t depth, float scale) {
  _DisplayMode m{};
  m.width = w;
  m.height = h;
  m.depth = depth;
  m.scale = scale;
  return m;
}

// The ratio is passed as a plain number so that 0 and 6, which match no shape, can be tried too.
// The match has to be tolerant: 1366 by 768 is 1.7786 and still counts as 16:9 (1.7778), while
// 1440 by 900 at 1.6 does not.
TEST(DisplayModeUtilTest, AspectRatiosAndListingLines) {
  struct Case {
    int32_t ratio, w, h;
    bool fits;
  } cases[] = {
      {4, 1920, 1080, true}, {4, 1366, 768, true},  {4, 1920, 1200, false}, {5, 1920, 1200, true},
      {1, 1440, 960, true},  {2, 1024, 768, true},  {3, 1280, 1024, true},  {0, 1920, 1080, false},
      {6, 1920, 1080, false}, {4, 1440, 900, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayModeUtil::details::IsAspectRatio(static_cast<DisplayModeUtil::_DisplayAspectRatio>(c.ratio),
                                                      c.w, c.h),
              c.fits)
        << c.ratio << " " << c.w << "x" << c.h;
  }
  // The number after the mark is padded to four places, width and height to four, depth to three
  // and scale to four with one decimal. The mark brings its own trailing space, so "++++ " and 12
  // give "++++   12".
  EXPECT_EQ(DisplayModeUtil::details::ListingLine("", 3, Mode(1920, 1080, 8, 1.0f)),
            "DisplayModeUtil |    3  [1920 x 1080,   8,  1.0]\r\n");
  EXPECT_EQ(DisplayModeUtil::details::ListingLine("++++ ", 12, Mode(640, 480, 32, 2.0f)),
            "DisplayModeUtil | ++++   12  [ 640 x  480,  32,  2.0]\r\n");
  EXPECT_EQ(DisplayModeUtil::details::ListingLine("==== ", 0, Mode(1280, 800, 8, 1.5f)),
            "DisplayModeUtil | ====    0  [1280 x  800,   8,  1.5]\r\n");
  EXPECT_EQ(DisplayModeUtil::details::ListingLine(">>>> ", -1, Mode(0, 0, 0, 0.0f)),
            "DisplayModeUtil | >>>>   -1  [   0 x    0,   0,  0.0]\r\n");
}

TEST(DisplayModeUtilTest, BestModeChoices) {
  using namespace DisplayModeUtil;
  // Resolution: greatest depth; among equal depths the first stays.
  InstallDisplay({{1280, 720, 8, 1}, {1920, 1080, 0, 1}, {1440, 900, 8, 1}, {1920, 1080, 8, 1},
                  {1920, 1080, 8, 1}, {1920, 1200, 8, 1}, {2560, 1440, 8, 1}, {1920, 1080, 8, 2}},
                 0);
  // Indices 1, 3, 4 and 7 have this size. Index 1 drops out with depth 0, and 3 stays ahead of 4
  // and 7 at the same depth 8; the scale of 2 at index 7 gives it no advantage here.
  EXPECT_EQ(GetBestDisplayModeIndexOfResolution(1920, 1080, 0), 3);
  EXPECT_EQ(GetBestDisplayModeIndexOfResolution(800, 600, 0), -1);
  // Ratio: widest, scale and depth not lower; ties go to the later index.
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatio(kDisplayAspectRatio16x9, 0), 6);
  // Only 1440 by 900 (index 2) and 1920 by 1200 (index 5) are 16:10, and the wider one wins.
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatio(kDisplayAspectRatio16x10, 0), 5);
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatio(static_cast<_DisplayAspectRatio>(0), 0), -1);
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatio(static_cast<_DisplayAspectRatio>(6), 0), -1);
  // The current mode is 1280 by 720, so the 16:9 check below holds, while a ratio outside the
  // known ones is false whatever the mode.
  EXPECT_FALSE(IsCurrentDisplayModeOfAspectRatio(static_cast<_DisplayAspectRatio>(0), 0));
  EXPECT_FALSE(IsCurrentDisplayModeOfAspectRatio(static_cast<_DisplayAspectRatio>(6), 0));
  EXPECT_TRUE(IsCurrentDisplayModeOfAspectRatio(kDisplayAspectRatio16x9, 0));
  // Reference width: the closest; a mode wider than twice the reference is
  // never chosen; a closer mode of lower depth is passed over.
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatioWithRefWidth(kDisplayAspectRatio16x9, 1000, 0), 0);
  // 1920 is 120 away from 1800, against 520 for 1280 and 760 for 2560. Indices 1, 3, 4 and 7 share
  // that width, and the last of them is taken since neither its scale nor its depth is lower.
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatioWithRefWidth(kDisplayAspectRatio16x9, 1800, 0), 7);
  InstallDisplay({{2560, 1440, 8, 1}}, 0);
  // Twice 1200 is 2400, so 2560 is out of reach even though it is the only 16:9 mode; the answer
  // is -1 and not the least bad choice.
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatioWithRefWidth(kDisplayAspectRatio16x9, 1200, 0), -1);
  InstallDisplay({{1920, 1080, 8, 1}, {1600, 900, 4, 1}}, 0);
  // 1600 hits the reference exactly but has depth 4 against 8, so 1920 at index 0 is kept.
  EXPECT_EQ(GetBestDisplayModeIndexOfAspectRatioWithRefWidth(kDisplayAspectRatio16x9, 1600, 0), 0);

  // No display modes at all: nothing answers, nothing switches.
  dm::InstallDisplayModes(std::make_shared<dm::FakeDisplayModes>());
  EXPECT_FALSE(GetAllDisplayResolution(0));
  EXPECT_EQ(GetCurrentDisplayModeIndex(0), -1);
  EXPECT_EQ(GetBestDisplayModeIndexOfResolution(1920, 1080, 0), -1);
  EXPECT_FALSE(ChangeToBestResolution(1920, 1080, 0));
}

TEST(DisplayModeUtilTest, SwitchesReportWhatThePlatformDid) {
  using namespace DisplayModeUtil;
  auto fake = InstallDisplay({{1280, 720, 8, 1}, {1600, 900, 8, 1}, {1920, 1080, 8, 1}, {1440, 900, 8, 1}}, 3);
  _DisplayMode mode;
  // -1 and 4 lie just outside the valid indices 0 to 3.
  EXPECT_FALSE(GetDisplayModeByIndex(&mode, -1, 0));
  EXPECT_FALSE(GetDisplayModeByIndex(&mode, 4, 0));
  ASSERT_TRUE(GetCurrentDisplayMode(&mode, 0));
  EXPECT_EQ(mode.width, 1440u);
  // An index out of range is turned down before the platform is asked, which is why the journal
  // below has no entry for it.
  EXPECT_FALSE(SetDisplayModeByIndex(4, 0, false));
  EXPECT_TRUE(SetDisplayModeByIndex(0, 0, true));
  fake->RefuseSwitchTo(dm::FakeDisplayModes::kMainDisplay, 2);
  EXPECT_FALSE(SetDisplayModeByIndex(2, 0, false));
  // Entries name the platform's display and then the mode index: display 0 of the calls is display
  // 1 here. The last argument of the switch chooses "permanent" when true; the streaming cases
  // further down show "app".
  EXPECT_EQ(fake->JournalEntries(), (Strings{"configure 1 0 permanent", "refused 1 2"}));
  // The refused switch leaves the mode of the earlier successful one in force.
  EXPECT_EQ(fake->CurrentIndex(dm::FakeDisplayModes::kMainDisplay), 0);
}

TEST(CRUtilsTest, BestStreamingResolution) {
  LogFile();
  // Indices 0 to 2 are 16:9 and index 3 is 16:10, so the starting index alone decides whether a
  // switch is due.
  const std::vector<dm::FakeMode> laptop = {{1280, 720, 8, 1}, {1600, 900, 8, 1}, {1920, 1080, 8, 1}, {1440, 900, 8, 1}};
  struct Case {
    std::string name;
    std::vector<dm::FakeMode> modes;
    int32_t current;
    int32_t refused;  // -1: none
    Strings journal;
    // The records expected under the DisplayMode tag, in order. In the refused case 1280 and 1600
    // are both 160 away from the current 1440; the fallback takes index 1 and does not try the
    // refused index 2 again. With no 16:9 mode both steps fail, and the journal stays empty
    // because there was nothing to switch to.
    Strings lines;
  } cases[] = {
      {"16:9 at 1920 stays", laptop, 2, -1, {}, {"[INFO] DisplayMode | current display mode is 16: 9 and >= 1920 * 1080, do nothing"}},
      {"wider 16:9 stays", {{2560, 1440, 8, 1}}, 0, -1, {}, {"[INFO] DisplayMode | current display mode is 16: 9 and >= 1920 * 1080, do nothing"}},
      {"narrow 16:9 goes to 1920", {{1366, 768, 8, 1}, {1920, 1080, 8, 1}}, 0, -1, {"configure 1 1 app"},
       {"[INFO] DisplayMode | current display mode changed to best 1920 * 1080"}},
      {"16:10 goes to 1920", laptop, 3, -1, {"configure 1 2 app"},
       {"[INFO] DisplayMode | current display mode changed to best 1920 * 1080"}},
      {"a refused 1920 falls back to the closest 16:9", laptop, 3, 2, {"refused 1 2", "configure 1 1 app"},
       {"[ERRO] DisplayMode | failed to set display to best 1920 * 1080",
        "[INFO] DisplayMode | current display mode changed to best 16:9"}},
      {"no 16:9 at all", {{1440, 900, 8, 1}, {1024, 768, 8, 1}}, 0, -1, {},
       {"[ERRO] DisplayMode | failed to set display to best 1920 * 1080",
        "[ERRO] DisplayMode | failed to set display to best 16:9"}},
  };
  for (const auto& c : cases) {
    auto fake = InstallDisplay(c.modes, c.current);
    if (c.refused >= 0) fake->RefuseSwitchTo(dm::FakeDisplayModes::kMainDisplay, c.refused);
    // The log file is shared by the whole program, so only what is appended after this size
    // belongs to the case. This relies on records having reached the file by the time the call
    // returns.
    const size_t before = test_support::ReadFile(LogFile()).size();
    CRUtils::switchToBestResolutionForDisplay(0);
    EXPECT_EQ(fake->JournalEntries(), c.journal) << c.name;
    Strings lines;
    std::istringstream in(test_support::ReadFile(LogFile()).substr(before));
    for (std::string l; std::getline(in, l);) {
      // Records end in CR and LF, and getline removes only the LF.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      // The space before the bar matters: it leaves out the "DisplayModeUtil |" lines that the
      // mode searches write to the same file.
      size_t at = l.find("] DisplayMode |");
      if (at == std::string::npos) continue;
      // Cuts away whatever stands before the level, so that the comparison starts at "[INFO]" or
      // "[ERRO]".
      lines.push_back(l.substr(l.rfind('[', at)));
    }
    Strings wanted;
    for (const auto& w : c.lines) wanted.push_back(w);
    EXPECT_EQ(lines, wanted) << c.name;
  }
  // The search result reaches the file with its own line break and the record's.
  auto fake = InstallDisplay({{1920, 1080, 8, 1}}, 0);
  DisplayModeUtil::GetBestDisplayModeIndexOfResolution(1920, 1080, 0);
  EXPECT_NE(test_support::ReadFile(LogFile()).find("[INFO] DisplayModeUtil | >>>>    0  [1920 x 1080,   8,  1.0]\r\n\r\n"),
            std::string::npos);

  CRUtils::resotreOriginalResolution();
  // A single entry also shows that the search above only looked and configured nothing.
  EXPECT_EQ(fake->JournalEntries(), Strings{"restore"});
}

TEST(CRUtilsTest, HotKeysAreRestoredToTheirSavedStates) {
  namespace hk = orbion_platform::hotkeys;
  auto fake = std::make_shared<hk::FakeSymbolicHotKeys>();
  hk::InstallSymbolicHotKeys(fake);
  // The order counts as well as the content, since the journal below lists the changes in this
  // order.
  EXPECT_EQ(CRUtils::getHotkeyArray(), (std::vector<uint32_t>{32, 33, 36, 1, 64}));
  EXPECT_EQ(CRUtils::getSpaceSwitchkeyArray(), (std::vector<uint32_t>{79, 81, 85, 83}));

  CRUtils::restoreGlobalHotkey();  // before any save: nothing
  CRUtils::setEnableGlobalHotkey(true);
  EXPECT_TRUE(fake->JournalEntries().empty());

  // One key from each group is off before the save, so that a restore which simply turned
  // everything on would be noticed. Presets leave no journal entry.
  fake->Preset(32, false);
  fake->Preset(81, false);
  CRUtils::saveGlobalHotKey();
  // Global keys off, Space-switch keys on. The flags are applied without regard to the saved
  // states: 81 was preset off and is still set on.
  CRUtils::setEnableGlobalHotkeyEnableSpaceSwitch(false, true);
  EXPECT_EQ(fake->JournalEntries(), (Strings{"set 32 off", "set 33 off", "set 36 off", "set 1 off", "set 64 off",
                                             "set 79 on", "set 81 on", "set 85 on", "set 83 on"}));
  // If this call saved again, the off states just set would replace the real ones, and the checks
  // below would find 1, 33, 36 and 64 off.
  CRUtils::setEnableGlobalHotkey(false);  // turning off records nothing
  // On again (the Space-switch flag is ignored): exactly the saved states.
  CRUtils::setEnableGlobalHotkeyEnableSpaceSwitch(true, false);
  for (uint32_t key : {1u, 33u, 36u, 64u, 79u, 83u, 85u}) EXPECT_TRUE(fake->IsSymbolicHotKeyEnabled(key)) << key;
  EXPECT_FALSE(fake->IsSymbolicHotKeyEnabled(32));
  EXPECT_FALSE(fake->IsSymbolicHotKeyEnabled(81));
}

TEST(FnSwitchTest, TheModeAndItsAnnouncement) {
  namespace fm = orbion_platform::fnmode;
  // `result` is the mode found before the change: enabling from 0 gives 0 and disabling from 1
  // gives 1. A failed read or write gives -1, with an empty journal and the mode as it was.
  struct Case {
    std::string name;
    uint32_t mode;
    bool fail_read, fail_write;
    int which;  // 1 enable, 0 disable, 2 read only
    int32_t result;
    Strings journal;
    uint32_t mode_after;
  } cases[] = {
      {"enable", 0, false, false, 1, 0,
       {"write 1", "preference com.apple.keyboard fnState=true", "notify com.apple.keyboard.fnstatedidchange state=true"}, 1},
      {"disable", 1, false, false, 0, 1,
       {"write 0", "preference com.apple.keyboard fnState=false", "notify com.apple.keyboard.fnstatedidchange state=false"}, 0},
      {"a failed write is not announced", 0, false, true, 1, -1, {}, 0},
      {"an unreadable mode is not changed", 0, true, false, 0, -1, {}, 0},
      {"a setting above 1 only reads", 1, false, false, 2, 1, {}, 1},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<fm::FakeFnMode>(c.mode);
    fake->FailReads(c.fail_read);
    fake->FailWrites(c.fail_write);
    fm::InstallFnMode(fake);
    // Arguments 0 and 1 would set the mode, so 2 is the smallest value that only reads.
    int32_t r = c.which == 1 ? fnswitch_enable() : c.which == 0 ? fnswitch_disable() : macosx_ibook_fnswitch(2);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(fake->JournalEntries(), c.journal) << c.name;
    EXPECT_EQ(fake->Value(), c.mode_after) << c.name;
  }
  // enableFNSwtich: mode 1, or a mode that cannot be read, counts as on.
  for (auto [mode, fail, on] : {std::tuple{1u, false, true}, {0u, false, false}, {0u, true, true}}) {
    auto fake = std::make_shared<fm::FakeFnMode>(mode);
    fake->FailReads(fail);
    fm::InstallFnMode(fake);
    EXPECT_EQ(CRUtils::enableFNSwtich(), on);
    // -1 keeps an unreadable mode apart from one that is off: the same stored 0 reads as 0 or -1
    // depending on the failure flag.
    EXPECT_EQ(fnswitch_state(), fail ? -1 : static_cast<int32_t>(mode));
  }
  auto fake = std::make_shared<fm::FakeFnMode>(0);
  fm::InstallFnMode(fake);
  CRUtils::setEnableFNSwtich(true);
  EXPECT_EQ(fake->Value(), 1u);
}

TEST(CRUtilsTest, MouseAccelerationFixedPoint) {
  namespace ma = orbion_platform::mouseaccel;
  // The stored number is the acceleration times 65536, so 45056 reads as 0.6875. Dividing by a
  // power of two is exact here, which is why plain equality will do. A failed read gives -1.0, the
  // same answer as a stored -65536.
  struct Read {
    int32_t stored;
    bool fail;
    double value;
  } reads[] = {{45056, false, 0.6875}, {65536, false, 1.0}, {-65536, false, -1.0}, {1, false, 1.0 / 65536},
               {45056, true, -1.0}};
  for (const auto& r : reads) {
    auto fake = std::make_shared<ma::FakeMouseAcceleration>(r.stored);
    fake->FailReads(r.fail);
    ma::InstallMouseAcceleration(fake);
    EXPECT_EQ(CRUtils::getHIDMouseAcceleration(), r.value) << r.stored;
  }
  // The product is cut toward zero, not rounded: 1.00001 gives 65536.66 and writes 65536, and -0.3
  // gives -19660.8 and writes -19660. 32767.99 still fits in 32 signed bits; 40000 would need
  // 2621440000, so it is not written at all, and neither is NaN.
  struct Write {
    double value;
    Strings journal;
  } writes[] = {{0.5, {"write 32768"}},
                {1.00001, {"write 65536"}},
                {-0.3, {"write -19660"}},
                {2.5, {"write 163840"}},
                {32767.99, {"write 2147482992"}},
                {40000.0, {}},
                {-40000.0, {}},
                {std::numeric_limits<double>::quiet_NaN(), {}}};
  for (const auto& w : writes) {
    auto fake = std::make_shared<ma::FakeMouseAcceleration>();
    ma::InstallMouseAcceleration(fake);
    CRUtils::setHIDMouseAcceleration(w.value);
    EXPECT_EQ(fake->JournalEntries(), w.journal) << w.value;
  }
  auto fake = std::make_shared<ma::FakeMouseAcceleration>();
  ma::InstallMouseAcceleration(fake);
  // Turning acceleration off means writing -1.0, which is -65536 in fixed point.
  CRUtils::disableMouseAcceleration();
  EXPECT_EQ(fake->Value(), -65536);
  // A failed write is swallowed by the setter, and the old value stays.
  fake->FailWrites(true);
  CRUtils::setHIDMouseAcceleration(0.25);
  EXPECT_EQ(fake->Value(), -65536);
}

TEST(CRUtilsTest, ColoursNamesAndChannels) {
  // Red is everything above the lower 16 bits, without a mask: 0x01FF0080 gives 0x1FF, which is
  // 511 / 255 or about 2.004, while green and blue stay within one byte.
  struct Case {
    uint32_t hex;
    double alpha, r, g, b;
  } cases[] = {{0x1E90FF, 1.0, 30 / 255.0, 144 / 255.0, 1.0},
               {0x000000, 0.5, 0.0, 0.0, 0.0},
               {0xFFFFFF, 0.0, 1.0, 1.0, 1.0},
               {0x01FF0080, 1.0, 0x1FF / 255.0, 0.0, 128 / 255.0}};
  for (const auto& c : cases) {
    auto got = ColorHex::componentsWithHexAlpha(c.hex, c.alpha);
    EXPECT_EQ(got.red, c.r);
    EXPECT_EQ(got.green, c.g);
    EXPECT_EQ(got.blue, c.b);
    EXPECT_EQ(got.alpha, c.alpha);
  }
  QColor dodger = ColorHex::colorWithHex(0x1E90FF);
  EXPECT_EQ(dodger.red(), 30);
  EXPECT_EQ(dodger.green(), 144);
  EXPECT_EQ(dodger.blue(), 255);
  EXPECT_EQ(dodger.alphaF(), 1.0f);
  // A red above 1 survives in QColor, which holds such values in its extended RGB form, and is not
  // clamped to 255.
  EXPECT_GT(ColorHex::colorWithHex(0x01FF0080).redF(), 1.0f);
  // QColor keeps alpha in 16 bits for ordinary colours, so 0.25 comes back as about 0.250004 and
  // needs a tolerance; 1.0 above is exact.
  EXPECT_NEAR(ColorHex::colorWithHexAlpha(0x1E90FF, 0.25).alphaF(), 0.25, 1e-4);

  // The process number is appended as signed decimal text and is not checked, so 0 and -1 also
  // give names.
  EXPECT_EQ(CRUtils::generateIPCNameWithPid(4242), "cirraipc4242");
  EXPECT_EQ(CRUtils::generateIPCNameWithPid(0), "cirraipc0");
  EXPECT_EQ(CRUtils::generateIPCNameWithPid(-1), "cirraipc-1");

  // The value is compared as text: "03" and "3 " are not "3" and fall to "mac", as does an empty
  // value.
  std::map<std::string, std::string> channels = {{"3", "brinmoor"}, {"", "mac"}, {"03", "mac"}, {"2", "mac"}, {"3 ", "mac"}};
  for (const auto& [value, channel] : channels) EXPECT_EQ(CRUtils::PayChannelFor(value), channel) << value;

  // Outside a bundle there are no versions.
  EXPECT_EQ(CRUtils::appVersion(), "");
  EXPECT_EQ(CRUtils::getPayChannel(), "mac");
}

TEST(CRUtilsTest, TheMainBundlesFacts) {
  test_support::TempDir dir;
  // The main bundle belongs to the running executable, so these facts have to be asked in a
  // separate program. Its output goes to a file that is read only after it has exited with 0.
  test_support::ChildProcess probe({CRCOMMON_PROBE, "bundle"}, dir.File("out"));
  ASSERT_TRUE(test_support::ExitedWith(probe.Wait(std::chrono::seconds(60)), 0));
  const std::string home = getenv("HOME");
  EXPECT_EQ(test_support::ReadFile(dir.File("out")),
            "appVersion=45\nappBundleID=com.brinmoor.cirra.test.CRCommonProbe\nappFullVersion=1.2.3.45\n"
            "getPayChannel=brinmoor\nlogFilePath=" + home +
                "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/com.brinmoor.cirra.test.CRCommonProbe.log\n");
}

// Input events sent through the application, as the window system's are.
class IdleMonitorTest : public ::testing::Test {
 protected:
  // The platform must be chosen before QApplication is built, which reads the variable then. argc
  // and argv are static because QApplication keeps referring to them as long as it lives, and this
  // one lives until the process ends.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "crcommon_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void SetUp() override {
    target_ = std::make_unique<QWidget>();
    other_ = std::make_unique<QWidget>();
    // Showing a widget creates its native window; before that windowHandle() is null and Move()
    // would have nothing to send to.
    target_->show();
    other_->show();
  }
  // The monitor is one shared object, so a test that left it running would hand its target and its
  // times to the next.
  void TearDown() override { CRUserInputIdleMonitor::sharedInstance().stopMonitor(); }

  // The event goes to the window, not the widget, as real input does. sendEvent delivers before it
  // returns, so the event may live on the stack and the tests can check the time at once.
  static void Move(QWidget* w) {
    QMouseEvent e(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w->windowHandle(), &e);
  }

  static QApplication* app_;
  std::unique_ptr<QWidget> target_, other_;
};
QApplication* IdleMonitorTest::app_ = nullptr;

TEST_F(IdleMonitorTest, OnlyTheTargetsInputAndGameControllersCount) {
  auto& monitor = CRUserInputIdleMonitor::sharedInstance();
  // Nothing is monitored yet, and then the idle time is 0 instead of a time since some older
  // input.
  EXPECT_EQ(monitor.idleSeconds(), 0.0);
  monitor.startMonitor(target_.get());
  const double started = monitor.lastInputEventTime();
  EXPECT_GE(monitor.idleSeconds(), 0.0);

  Move(other_.get());
  EXPECT_EQ(monitor.lastInputEventTime(), started);
  // An update request reaches the target's own window but is not input, so the event's type is
  // checked as well as its window.
  QEvent paint(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(target_->windowHandle(), &paint);
  EXPECT_EQ(monitor.lastInputEventTime(), started);
  Move(target_.get());
  const double moved = monitor.lastInputEventTime();
  EXPECT_GT(moved, started);
  // The game controller has no window and counts even while a target is set.
  monitor.gameControllerEvent();
  EXPECT_GT(monitor.lastInputEventTime(), moved);

  // Without a target every window counts; after the stop nothing does.
  monitor.startMonitor(nullptr);
  const double restarted = monitor.lastInputEventTime();
  Move(other_.get());
  EXPECT_GT(monitor.lastInputEventTime(), restarted);
  monitor.stopMonitor();
  // The stop sets the idle time back to 0 but keeps the last input time, which the next check
  // compares.
  EXPECT_EQ(monitor.idleSeconds(), 0.0);
  const double stopped = monitor.lastInputEventTime();
  Move(target_.get());
  EXPECT_EQ(monitor.lastInputEventTime(), stopped);
}

// The tests need only the notification that follows the start, not its outcome, so each answer is
// dropped.
class IgnoredInitResult : public CGInitResultListener {
 public:
  void onInitSuccess() override {}
  void onInitError(int32_t, int32_t, int32_t) override {}
};

// The SDK posts its game-controller notification on its own thread.
TEST_F(IdleMonitorTest, TheSdksGameControllerInputCountsWhileMonitoringAndNotAfter) {
  test_support::TempDir dir("crcommon-sdk");
  ASSERT_TRUE(test_support::WriteFile(dir.File("sdk.json"), R"({"controller_events": 1})"));
  // Set before the SDK is started, so that the scenario with its one controller event applies to
  // both starts below.
  setenv("CIRRASDK_SCENARIO", dir.File("sdk.json").c_str(), 1);
  auto& monitor = CRUserInputIdleMonitor::sharedInstance();
  // A target that sees no input: only the game pad can count.
  monitor.startMonitor(target_.get());
  const double started = monitor.lastInputEventTime();
  auto listener = std::make_shared<IgnoredInitResult>();
  auto sdk = CirraSDKInterface::initWithListener(listener, 1, std::nullopt, std::nullopt);
  // The notification comes from another thread at its own time, so the test waits for it instead
  // of checking once.
  EXPECT_TRUE(test_support::AwaitCondition([&] { return monitor.lastInputEventTime() > started; }));

  monitor.stopMonitor();
  const double stopped = monitor.lastInputEventTime();
  // Atomic because the SDK's thread raises it while this thread reads it.
  std::atomic<int> posted{0};
  // The test's own observer proves that a second notification really went out; without it an
  // unchanged time could just mean that none had come yet.
  const auto observer = CirraSDKNotifications::addObserver(kGameControllerValueChangeNotification, [&] { ++posted; });
  auto second = CirraSDKInterface::initWithListener(listener, 1, std::nullopt, std::nullopt);
  EXPECT_TRUE(test_support::AwaitCondition([&] { return posted.load() == 1; }));
  // The observer refers to `posted` on this stack, so it has to go before the test returns.
  CirraSDKNotifications::removeObserver(observer);
  EXPECT_EQ(monitor.lastInputEventTime(), stopped);
  unsetenv("CIRRASDK_SCENARIO");
}

// The target is held weakly: once it is gone, the events of every window
// count, as without a target.
TEST_F(IdleMonitorTest, AGoneTargetLetsEveryWindowCount) {
  auto& monitor = CRUserInputIdleMonitor::sharedInstance();
  monitor.startMonitor(target_.get());
  const double started = monitor.lastInputEventTime();
  // Destroys the widget while it is still the monitored target.
  target_.reset();
  Move(other_.get());
  const double moved = monitor.lastInputEventTime();
  EXPECT_GT(moved, started);
  // A reset moves the last input time forward just as an input does.
  monitor.resetIdleTime();
  EXPECT_GT(monitor.lastInputEventTime(), moved);
}

}  // namespace
