// The game window as a player meets it: the real program under Xvfb with a
// window manager, its parent played by the parent stand-in and its SDK by
// the SDK stand-in. The window opens on the first frame with its title and
// first size and shows the stand-in's frames (corner markers and a frame
// number that goes on, read from screenshots); its frame is kept in the
// program's own defaults and used at the next start; the close button and
// Command+Q (Super+Q) ask before the game ends, and Command+Q in the
// question takes it back; keys and clicks (xdotool) reach the SDK's journal
// with the game's key codes, locations and flags, only while the mouse is
// captured, and modifier keys always; full screen and back change the
// window's state (read with xprop) and the desktop settings (the platform
// stand-ins' journals), which come back when the program ends by SIGTERM;
// the overlay shows a high round trip in red; while the game asks for text,
// what an input method composes (the input-method stand-in, driven by
// xdotool) shows in the overlay's widget at the game's caret and goes to the
// game once, as text, and keys the input method leaves go as keys; the
// overlay's setting button opens its menu (5 rows in a window, 4 in full
// screen, scaled by the screen's width), is dragged within the window, and
// its screen settings switch the stream's video; no click the menu took
// reaches the game; a maintenance plan shows its banner with the times of
// the program's time zone (closed with a click the game never sees), the
// statistics show below a banner and the menu's feedback row sends the
// game information the window cached, the maintenance's alert ends the
// game when answered, and a player who does nothing is let go with exit
// reason 1000 while one on a game pad alone stays (on a clock libfaketime
// speeds up).

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QPoint>
#include <QRect>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Logic/Notice/GameNoticeBannerWidget.h"
#include "Logic/Notice/GameNoticeTexts.h"
#include "crgame_program_fixture.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"
#include "user_defaults.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "test_support/x_pointer.h"

namespace {

using crgame_program_test::CRGameProgramTest;
using crgame_program_test::kExitDeadline;
using test_support::Image;
using test_support::Rgb;

constexpr char kPlayScript[] = R"([{"expect": {"cmd": 1}},
  {"send": {"cmd": 2, "payload": {"game_info": {"game_id": 1001, "game_cmd": "run", "name": "Road Game"}}}},
  {"expect": {"cmd": 5, "status_id": 21}},
  {"send": {"cmd": 11, "payload": {"play": true}}},
  {"expect": {"cmd": 5, "status_id": 32}}])";
constexpr char kProgramSuite[] = "com.brinmoor.cirra.mac.orbion.CRGame";
constexpr char kSavedFrameKey[] = "NSWindow Frame GameWindow";

// Where the frame shows on the screen, found by the stand-in's corner
// markers (pure colours the rest of its picture never has).
struct ShownFrame {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom: one past
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

std::optional<ShownFrame> FindShownFrame(const Image& image) {
  const Rgb red{255, 0, 0}, green{0, 255, 0};
  int top = -1, right = -1, left = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb p = image.Pixel(x, y);
      if (p == red) {
        if (top < 0) top = y;
        right = std::max(right, x + 1);
      } else if (p == green) {
        left = left < 0 ? x : std::min(left, x);
        bottom = y + 1;
      }
    }
  }
  if (top < 0 || left < 0) return std::nullopt;
  return ShownFrame{left, top, right, bottom};
}

// The frame number stamped in the top-left corner: 32 blocks of 8 x 8
// pixels, most significant bit first, white 1, black 0.
std::optional<uint32_t> ReadStamp(const Image& image, const ShownFrame& frame) {
  uint32_t value = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const Rgb p = image.Pixel(frame.left + bit * 8 + 4, frame.top + 4);
    const bool white = p.r > 200 && p.g > 200 && p.b > 200;
    const bool black = p.r < 55 && p.g < 55 && p.b < 55;
    if (!white && !black) return std::nullopt;
    value = (value << 1) | (white ? 1u : 0u);
  }
  return value;
}

class CRGameWindowTest : public CRGameProgramTest {
 protected:
  explicit CRGameWindowTest(int screenWidth = 1920, int screenHeight = 1200) : x_(screenWidth, screenHeight) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Under the leak checker: what fontconfig and libdbus keep for good is
    // theirs, not the program's.
    setenv("LSAN_OPTIONS", "suppressions=" QT_LSAN_SUPPRESSIONS, 1);
    StoreSignIn();
    // Frames of the window's first size, painted one to one.
    CRConfiguration::sharedInstance().setAutoGameAdaptive(false);
    CRConfiguration::sharedInstance().setFrameSize({1360, 768});
    // In a window (full screen is the default).
    CRConfiguration::sharedInstance().setIsFullScreen(false);
    // Statuses come when the test hands them over (DropStatuses), never
    // after a count of frames a busy machine may take long to paint.
    std::filesystem::create_directory(dir_.File("inbox"));
    setenv("CIRRASDK_STATUS_INBOX", dir_.File("inbox").c_str(), 1);
  }
  static std::optional<std::string> SavedFrame() {
    auto defaults = orbion_platform::UserDefaults::Open(kProgramSuite);
    return defaults ? defaults->StringForKey(kSavedFrameKey) : std::nullopt;
  }
  void PlayAndWaitForTheWindow() {
    StartParent(kPlayScript);
    StartGameUnderParent();
    window_ = x_.WaitForWindow("Road Game-CIRRA");
  }
  // Answers the alert with `key` once the alert has the focus: the game
  // window may take the focus back while the alert comes up, and a key sent
  // then would go to the game. When the window manager does not hand the
  // alert the focus, the test gives it. Holds once `answered` holds;
  // otherwise says what each try met.
  testing::AssertionResult AnswerTheAlert(const std::string& key, const std::function<bool()>& answered) {
    const std::string alert = x_.WaitForWindow("CRAlertDialog");
    std::vector<std::pair<std::string, int>> tries;  // what a try met, and how many times in a row
    int keys_sent_with_focus = 0, focus_moves = 0;
    const bool done = test_support::AwaitCondition([&] {
      if (answered()) return true;
      std::string what;
      try {
        x_.Xdotool({"windowactivate", alert});
      } catch (const std::runtime_error& e) {
        what = std::string("activation: ") + e.what() + "; ";
      }
      try {
        std::string focused = KeyboardFocus();
        if (focused != alert) {
          // The window manager did not hand it the focus: give it as a
          // click on the alert would.
          x_.Xdotool({"windowfocus", "--sync", alert});
          what += "focus given; ";
          focused = KeyboardFocus();
        }
        what += "focus " + focused;
        if (focused == alert) {
          x_.Xdotool({"key", key});
          what += ", key sent";
          // Qt sends a key to the window it last saw take the focus, not
          // to the one the X server gave it to. Twice in CI the alert held
          // the X focus and took no key for two minutes (one alert up, no
          // second one): Qt still counted the game window, blocked under
          // the alert, as its focus, it seems. A focus that moves away and
          // back tells it again, as a person would by clicking elsewhere
          // and on the alert. The next try gives the alert the focus back.
          if (++keys_sent_with_focus % 5 == 0 && !answered()) {
            x_.Xdotool({"windowfocus", window_});
            ++focus_moves;
          }
        }
      } catch (const std::runtime_error& e) {
        // the alert is gone: the answer was taken
        what += std::string(" xdotool: ") + e.what();
      }
      if (tries.empty() || tries.back().first != what) tries.emplace_back(what, 0);
      ++tries.back().second;
      return false;
    }, kExitDeadline);
    if (done) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "alert " << alert << " not answered; tries:";
    for (const auto& [what, times] : tries) failure << "\n  " << times << " x " << what;
    failure << "\nthe focus moved away and back " << focus_moves << " times";
    // A second alert over the first would take its keys: say which are up.
    failure << "\nalerts shown now: " << ShownAlerts() << "; active: " << XdotoolOrNone({"getactivewindow"});
    return failure << "\n" << x_.WindowManagerState();
  }
  // xdotool's answer; "none" when it fails (nothing found, no focus).
  std::string XdotoolOrNone(const std::vector<std::string>& args) const {
    try {
      return x_.Xdotool(args);
    } catch (const std::runtime_error&) {
      return "none";
    }
  }
  // The visible alerts, one after the other on one line ("none").
  std::string ShownAlerts() const {
    std::string ids = XdotoolOrNone({"search", "--onlyvisible", "--name", "^CRAlertDialog$"});
    std::replace(ids.begin(), ids.end(), '\n', ' ');
    return ids;
  }
  // The window with the keyboard focus; "none" when it is none or the
  // pointer's (xdotool fails then).
  std::string KeyboardFocus() const { return XdotoolOrNone({"getwindowfocus"}); }
  bool AlertIsShown() const { return ShownAlerts() != "none"; }
  bool JournalHas(const std::string& call, const std::string& field, int value) const {
    for (const auto& line : JournalLines()) {
      if (line["call"].asString() == call && line[field].asInt() == value) return true;
    }
    return false;
  }

  // Hands the playing game statuses through the SDK stand-in's inbox
  // (CIRRASDK_STATUS_INBOX), renamed into place once written.
  void DropStatuses(const std::string& json) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", ++dropped_);  // name order is drop order
    const std::string name = dir_.File(std::string("inbox/") + number);
    ASSERT_TRUE(test_support::WriteFile(name + ".part", json));
    std::filesystem::rename(name + ".part", name + ".json");
  }
  int dropped_ = 0;
  // When the program logged the first line holding `text`: milliseconds on
  // the log's own clock ("[YYYY-mm-dd HH-MM-SS.mmm]" at the line's start).
  std::optional<int64_t> LogTimeOf(const std::string& text) const {
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) == std::string::npos) continue;
      std::tm when{};
      int millis = 0;
      if (std::sscanf(line.c_str(), "[%d-%d-%d %d-%d-%d.%d]", &when.tm_year, &when.tm_mon, &when.tm_mday,
                      &when.tm_hour, &when.tm_min, &when.tm_sec, &millis) != 7) {
        return std::nullopt;
      }
      when.tm_year -= 1900;
      when.tm_mon -= 1;
      return static_cast<int64_t>(::timegm(&when)) * 1000 + millis;
    }
    return std::nullopt;
  }
  struct MoveCall {
    double x, y, xDelta, yDelta;
    bool operator==(const MoveCall&) const = default;
  };
  std::vector<MoveCall> MoveCalls() const {
    std::vector<MoveCall> calls;
    for (const auto& line : JournalLines()) {
      if (line["call"].asString() != "sendCirraMouseMoveEvent") continue;
      calls.push_back({line["x"].asDouble(), line["y"].asDouble(), line["xDelta"].asDouble(),
                       line["yDelta"].asDouble()});
    }
    return calls;
  }
  // A move call from the `from`-th on that matches.
  bool WaitForMoveCall(size_t from, const std::function<bool(const MoveCall&)>& match) const {
    return test_support::AwaitCondition([&] {
      const auto calls = MoveCalls();
      return calls.size() > from && std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), match);
    });
  }

  // The content's place on the screen, by the frames' corner markers.
  ShownFrame WaitForFrames() {
    std::optional<ShownFrame> shown;
    EXPECT_TRUE(test_support::AwaitCondition([&] {
      const Image image = x_.Screenshot();
      shown = FindShownFrame(image);
      return shown && ReadStamp(image, *shown).has_value();
    })) << Log();
    return shown.value_or(ShownFrame{});
  }
  using KeyCall = std::tuple<int, int, bool, uint64_t>;  // key code, location, pressed, flags
  std::vector<KeyCall> KeyCalls() const {
    std::vector<KeyCall> calls;
    for (const auto& line : JournalLines()) {
      if (line["call"].asString() != "sendCirraKeyboardKeyEvent") continue;
      calls.emplace_back(line["keyCode"].asInt(), line["location"].asInt(), line["isPress"].asBool(),
                         line["toggle"].asUInt64());
    }
    return calls;
  }
  // The SDK's calls in order on one line (its log calls left out), a run of
  // the pointer's moves as one entry with its length.
  std::string DescribeCalls() const {
    std::ostringstream out;
    out << "SDK calls:";
    int moves = 0;
    for (const auto& line : JournalLines()) {
      const std::string call = line["call"].asString();
      if (call == "sendCirraMouseMoveEvent") {
        ++moves;
        continue;
      }
      if (call.empty() || call == "reportLog") continue;
      if (moves > 0) out << " moves*" << std::exchange(moves, 0);
      out << " " << call;
      if (line.isMember("keyCode")) out << "(" << line["keyCode"].asInt();
      if (line.isMember("button")) out << "(" << line["x"].asDouble() << "," << line["y"].asDouble();
      if (line.isMember("isPress")) out << (line["isPress"].asBool() ? " down)" : " up)");
    }
    if (moves > 0) out << " moves*" << moves;
    return out.str();
  }
  std::string DescribeKeyCalls() const {
    std::ostringstream out;
    out << "key calls:";
    for (const auto& [code, location, press, flags] : KeyCalls()) {
      out << " (" << code << ", " << location << ", " << (press ? "down" : "up") << ", 0x" << std::hex << flags
          << std::dec << ")";
    }
    return out.str();
  }
  bool WaitForKeyCall(const KeyCall& call) {
    return test_support::AwaitCondition([&] {
      const auto calls = KeyCalls();
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    });
  }
  void Click(int x, int y) {
    x_.Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    x_.Xdotool({"click", "1"});
  }

  // The window's _NET_WM_STATE as xprop prints it.
  std::string WindowState() const {
    std::string text;
    FILE* pipe = ::popen(("xprop -id " + window_ + " _NET_WM_STATE 2>&1").c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    return text;
  }
  bool WaitForFullScreen(bool fullScreen) const {
    return test_support::AwaitCondition([&] {
      return (WindowState().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) == fullScreen;
    });
  }
  std::vector<std::string> SettingsJournal() const {
    std::vector<std::string> lines;
    std::ifstream in(settings_journal_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The journal's lines from `from` on that begin with `prefix`.
  std::vector<std::string> SettingsLines(const std::string& prefix, size_t from = 0) const {
    std::vector<std::string> lines;
    const auto all = SettingsJournal();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].rfind(prefix, 0) == 0) lines.push_back(all[i]);
    }
    return lines;
  }
  bool WaitForSettingsLine(const std::string& line, size_t from = 0) const {
    return test_support::AwaitCondition([&] {
      const auto all = SettingsJournal();
      return std::find(all.begin() + std::min(from, all.size()), all.end(), line) != all.end();
    });
  }

  std::string settings_journal_ = dir_.File("settings.log");
  test_support::XDisplay x_;
  std::string window_;
};

TEST_F(CRGameWindowTest, TheWindowOpensOnTheFirstFrameAndShowsTheFramesAsTheyCome) {
  PlayAndWaitForTheWindow();
  EXPECT_TRUE(WaitReceived(5, 32));
  // 1920 x 1080 does not fit a screen of 1920 x 1200 (as wide); 1360 x 768 does.
  const test_support::WindowRect rect = x_.Geometry(window_);
  EXPECT_EQ(rect.width, 1360);
  EXPECT_EQ(rect.height, 768);

  std::optional<ShownFrame> shown;
  std::optional<uint32_t> first;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    const Image image = x_.Screenshot();
    shown = FindShownFrame(image);
    first = shown ? ReadStamp(image, *shown) : std::nullopt;
    return first.has_value();
  })) << Log();
  EXPECT_EQ(shown->width(), 1360);
  EXPECT_EQ(shown->height(), 768);
  // Centred on the screen, give or take the window manager's decorations.
  EXPECT_NEAR(shown->left, (1920 - 1360) / 2, 16);
  EXPECT_GE(*first, 1u);
  std::optional<uint32_t> later;
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    later = ReadStamp(x_.Screenshot(), *shown);
    return later && *later > *first;
  })) << *first;

  EXPECT_TRUE(JournalHas("playGame", "videoView", 1));
  EXPECT_TRUE(JournalHas("setEnableGameAdaptive", "enable", 0));
  EXPECT_TRUE(JournalHas("setConfigResolution", "width", 1360));
  EXPECT_TRUE(JournalHas("updateRenderTargetSize", "height", 768));
  EXPECT_TRUE(LogHas("GameRootView bounds: 0, 0, 1360, 768"));

  // The frame is kept once the window rests.
  ASSERT_TRUE(test_support::AwaitCondition([] { return SavedFrame().has_value(); }));
  EXPECT_NE(SavedFrame()->find(" 1360 768 "), std::string::npos) << *SavedFrame();
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(CRGameWindowTest, TheWindowOpensInFullScreenAsTheLastSessionLeftIt) {
  setenv("ORBION_FAKE_SETTINGS_JOURNAL", settings_journal_.c_str(), 1);
  CRConfiguration::sharedInstance().setIsFullScreen(true);
  PlayAndWaitForTheWindow();
  EXPECT_TRUE(WaitForFullScreen(true)) << WindowState();
  // The window manager sets the state first and gives the window the
  // screen's size after.
  const test_support::WindowRect screen{0, 0, 1920, 1200};
  test_support::WindowRect shown;
  EXPECT_TRUE(test_support::AwaitCondition([&] { return (shown = x_.Geometry(window_)) == screen; }))
      << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
  // Straight in: never out and in again on the way (the display mode would
  // be restored and switched a second time).
  EXPECT_TRUE(SettingsLines("displaymodes restore").empty()) << Log();
  EXPECT_EQ(Log().find("game window full screen: 0"), std::string::npos) << Log();
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(CRGameWindowTest, ASavedFrameIsUsedAndABrokenOneIsNot) {
  struct Case {
    const char* saved;
    int width, height;
  };
  const Case cases[] = {{"300 200 900 500 0 0 1920 1200", 900, 500}, {"300 200 0 500 0 0 1920 1200", 1360, 768}};
  for (const auto& c : cases) {
    ASSERT_TRUE(orbion_platform::UserDefaults::Open(kProgramSuite)->SetString(kSavedFrameKey, c.saved));
    PlayAndWaitForTheWindow();
    const test_support::WindowRect rect = x_.Geometry(window_);
    EXPECT_EQ(rect.width, c.width) << c.saved;
    EXPECT_EQ(rect.height, c.height) << c.saved;
    game_->Kill(SIGTERM);
    EXPECT_TRUE(ExitsWithZero());
  }
}

TEST_F(CRGameWindowTest, TheCloseButtonAsksFirstAndOnlyAConfirmedQuitEndsTheGame) {
  PlayAndWaitForTheWindow();
  // Escape cancels: the window stays and so does the game.
  x_.Activate(window_);
  x_.Xdotool({"key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(AnswerTheAlert("Escape", [&] { return !AlertIsShown(); }));
  EXPECT_TRUE(ReceivedLines(6).empty());
  EXPECT_EQ(x_.WaitForWindow("Road Game-CIRRA"), window_);

  x_.Activate(window_);
  x_.Xdotool({"key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(AnswerTheAlert("Return", [&] { return !ReceivedLines(6).empty(); }));
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_EQ(ReceivedLines(6)[0]["payload"]["reason"].asInt(), 0);
}

// Command is the Super key in the window and in its alerts alike: the
// Command+Q that asks whether to quit also takes the question back.
TEST_F(CRGameWindowTest, CommandQAsksToQuitAndCommandQInTheQuestionCancelsIt) {
  PlayAndWaitForTheWindow();
  x_.Activate(window_);
  x_.Xdotool({"key", "--clearmodifiers", "super+q"});
  ASSERT_TRUE(AnswerTheAlert("super+q", [&] { return !AlertIsShown(); }));
  EXPECT_TRUE(ReceivedLines(6).empty());
  EXPECT_EQ(x_.WaitForWindow("Road Game-CIRRA"), window_);
  EXPECT_FALSE(LogHas("quitGame"));

  x_.Activate(window_);
  x_.Xdotool({"key", "--clearmodifiers", "super+q"});
  ASSERT_TRUE(AnswerTheAlert("Return", [&] { return !ReceivedLines(6).empty(); }));
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_TRUE(LogHas("quitGame"));
}

TEST_F(CRGameWindowTest, KeysAndClicksReachTheGameOnlyWhileTheMouseIsCapturedAndModifiersAlways) {
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  const int middle = (view.top + view.bottom) / 2;
  x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + 200), std::to_string(middle)});
  x_.Activate(window_);

  // Control and Super (Command) together give the mouse back; the game is
  // told of both keys whatever the capture.
  x_.Xdotool({"key", "ctrl+super"});
  // (xdotool lets the keys of a chord go in the order it pressed them.)
  ASSERT_TRUE(WaitForKeyCall({55, 1, false, 0x100})) << DescribeKeyCalls();
  // Free: neither a key nor a click 2 points from the left edge reaches
  // the game, and the click does not capture.
  x_.Xdotool({"key", "a"});
  Click(view.left + 2, middle);
  x_.Xdotool({"key", "b"});
  // 3 points in: the click captures (it is not sent itself), and keys go on.
  Click(view.left + 3, middle);
  x_.Xdotool({"key", "a"});
  ASSERT_TRUE(WaitForKeyCall({0, 0, false, 0x100})) << DescribeKeyCalls();
  x_.Xdotool({"key", "super+a", "Shift_R", "Alt_R", "KP_Enter"});
  ASSERT_TRUE(WaitForKeyCall({76, 3, false, 0x200100})) << DescribeKeyCalls();

  // xdotool reaches Shift_R and Alt_R with their left keys held: both
  // sides show in the flags.
  const std::vector<KeyCall> expected = {
      {59, 1, true, 0x40101},  {55, 1, true, 0x140109},  {59, 1, false, 0x100108}, {55, 1, false, 0x100},
      {0, 0, true, 0x100},     {0, 0, false, 0x100},     {55, 1, true, 0x100108},  {0, 0, true, 0x100108},
      {55, 1, false, 0x100},   {0, 0, false, 0x100},     {56, 1, true, 0x20102},   {60, 2, true, 0x20106},
      {56, 1, false, 0x20104}, {60, 2, false, 0x100},    {58, 1, true, 0x80120},   {61, 2, true, 0x80160},
      {58, 1, false, 0x80140}, {61, 2, false, 0x100},    {76, 3, true, 0x200100},  {76, 3, false, 0x200100},
  };
  EXPECT_EQ(KeyCalls(), expected) << DescribeKeyCalls();

  // Captured: a click goes to the game at its place in the view.
  Click(view.left + 100, view.top + 50);
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    for (const auto& line : JournalLines()) {
      if (line["call"].asString() == "sendCirraMouseKeyEvent" && !line["isPress"].asBool()) return true;
    }
    return false;
  }));
  std::vector<std::tuple<int, bool, double, double>> clicks;
  bool moved = false;
  for (const auto& line : JournalLines()) {
    if (line["call"].asString() == "sendCirraMouseKeyEvent") {
      clicks.emplace_back(line["button"].asInt(), line["isPress"].asBool(), line["x"].asDouble(), line["y"].asDouble());
    }
    if (line["call"].asString() == "sendCirraMouseMoveEvent" && line["x"].asDouble() == 100 &&
        line["y"].asDouble() == 50) {
      moved = true;
    }
  }
  EXPECT_EQ(clicks, (std::vector<std::tuple<int, bool, double, double>>{{1, true, 100, 50}, {1, false, 100, 50}}))
      << DescribeCalls();
  EXPECT_TRUE(moved);
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(CRGameWindowTest, FullScreenAndBackChangeTheDesktopSettingsAndTheyComeBackOnSigterm) {
  setenv("ORBION_FAKE_SETTINGS_JOURNAL", settings_journal_.c_str(), 1);
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  configuration.setEnableFNSwitch(true);
  configuration.setSysFNSwitchEnable(false);
  configuration.setDisableMouseAcceleration(true);
  configuration.setEnableSpaceSwitch(false);
  PlayAndWaitForTheWindow();
  // The acceleration (0.6875 at first) is off while the game plays.
  ASSERT_TRUE(WaitForSettingsLine("mouseaccel write -65536")) << Log();
  x_.Activate(window_);

  const std::vector<std::string> off = {"hotkeys set 1 off",  "hotkeys set 32 off", "hotkeys set 33 off",
                                        "hotkeys set 36 off", "hotkeys set 64 off", "hotkeys set 79 off",
                                        "hotkeys set 81 off", "hotkeys set 83 off", "hotkeys set 85 off"};
  const std::vector<std::string> on = {"hotkeys set 1 on",  "hotkeys set 32 on", "hotkeys set 33 on",
                                       "hotkeys set 36 on", "hotkeys set 64 on", "hotkeys set 79 on",
                                       "hotkeys set 81 on", "hotkeys set 83 on", "hotkeys set 85 on"};
  auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
  };

  // Control+Super+F: full screen.
  size_t mark = SettingsJournal().size();
  x_.Xdotool({"key", "ctrl+super+f"});
  ASSERT_TRUE(WaitForFullScreen(true)) << WindowState();
  ASSERT_TRUE(WaitForSettingsLine("fnmode write 1", mark)) << Log();
  EXPECT_EQ(sorted(SettingsLines("hotkeys", mark)), off);
  EXPECT_TRUE(configuration.isFullScreen());

  // And back: the hot keys and the fn-key mode as the user has them.
  mark = SettingsJournal().size();
  x_.Xdotool({"key", "ctrl+super+f"});
  ASSERT_TRUE(WaitForFullScreen(false)) << WindowState();
  ASSERT_TRUE(WaitForSettingsLine("fnmode write 0", mark)) << Log();
  EXPECT_EQ(sorted(SettingsLines("hotkeys", mark)), on);
  EXPECT_EQ(SettingsLines("displaymodes restore", mark).size(), 1u);
  ASSERT_TRUE(test_support::AwaitCondition([&] { return !configuration.isFullScreen(); }));

  // Full screen again, then SIGTERM: everything comes back before the end.
  x_.Xdotool({"key", "ctrl+super+f"});
  ASSERT_TRUE(WaitForFullScreen(true)) << WindowState();
  ASSERT_TRUE(WaitForSettingsLine("fnmode write 1", mark)) << Log();
  mark = SettingsJournal().size();
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_EQ(sorted(SettingsLines("hotkeys", mark)), on);
  EXPECT_EQ(SettingsLines("fnmode write", mark), (std::vector<std::string>{"fnmode write 0"}));
  EXPECT_EQ(SettingsLines("mouseaccel", mark), (std::vector<std::string>{"mouseaccel write 45056"}));
  EXPECT_EQ(SettingsLines("displaymodes restore", mark).size(), 1u);
}

// A cursor image the game reports, as status 103 carries it: PNG bytes in
// Base64; with the ARGB pixels the X server must show for it (opaque
// colours, so premultiplying changes nothing; a clear top row).
struct GameCursorPicture {
  std::string base64;
  std::vector<uint32_t> pixels;
};

GameCursorPicture MakeGameCursorPicture(int width, int height, uint32_t left, uint32_t right) {
  QImage image(width, height, QImage::Format_ARGB32);
  GameCursorPicture picture;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t argb = y == 0 ? 0 : x < width / 2 ? left : right;
      image.setPixel(x, y, argb);
      picture.pixels.push_back(argb);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  picture.base64 = png.toBase64().toStdString();
  return picture;
}

std::string CursorImageStatus(int index, const GameCursorPicture& picture, int xHot, int yHot) {
  return R"([{"status": 103, "context": {"index": )" + std::to_string(index) + R"(, "data": ")" + picture.base64 +
         R"(", "x_hot": )" + std::to_string(xHot) + R"(, "y_hot": )" + std::to_string(yHot) + "}}]";
}

// The game's cursor is the pointer's while the mouse is captured: its
// image and hot spot (one outside the image kept at the nearest pixel), a
// known image again by its index; a move status puts the pointer where the
// game says, and that jump never reaches the game as the player's motion;
// while the game hides its cursor the pointer stays still and the player's
// movement reaches the game as deltas; shown again, the pointer follows
// the mouse, but not out of the view.
TEST_F(CRGameWindowTest, TheGameCursorIsThePointersAndAHiddenOneKeepsThePointerStill) {
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  test_support::XPointer pointer;
  // Captured as the window becomes key with the pointer over it: moves
  // reach the game.
  x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + 200), std::to_string(view.top + 100)});
  x_.Activate(window_);
  int nudge = 0;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + 200 + (++nudge % 2)), std::to_string(view.top + 100)});
    const auto calls = MoveCalls();
    return std::any_of(calls.begin(), calls.end(), [](const MoveCall& c) { return c.y == 100; });
  })) << Log();

  const GameCursorPicture first = MakeGameCursorPicture(24, 20, 0xffff0000, 0xff0000ff);
  const GameCursorPicture second = MakeGameCursorPicture(16, 16, 0xff00ff00, 0xffffffff);
  struct Step {
    std::string statuses;
    test_support::CursorImage shown;
  };
  const Step steps[] = {
      {CursorImageStatus(1, first, 5, 7), {24, 20, 5, 7, first.pixels}},
      {CursorImageStatus(2, second, 40, -3), {16, 16, 15, 0, second.pixels}},
      {R"([{"status": 104, "context": {"index": 1}}])", {24, 20, 5, 7, first.pixels}},
  };
  for (const auto& step : steps) {
    DropStatuses(step.statuses);
    std::optional<test_support::CursorImage> shown;
    EXPECT_TRUE(test_support::AwaitCondition([&] {
      shown = pointer.Cursor();
      return shown == step.shown;
    })) << step.statuses.substr(0, 80) << " shows " << (shown ? shown->width : -1) << "x"
        << (shown ? shown->height : -1) << " hot " << (shown ? shown->hotX : -1) << "," << (shown ? shown->hotY : -1);
  }

  // A quarter across, half down.
  const test_support::PointerPosition target{view.left + 340, view.top + 384};
  DropStatuses(R"([{"status": 101, "context": {"x": 0.25, "y": 0.5}}])");
  ASSERT_TRUE(test_support::AwaitCondition([&] { return pointer.Position() == target; })) << pointer.Position();

  // Hidden: the blank cursor, and the pointer stays where it is.
  DropStatuses(R"([{"status": 102, "context": {"visible": false}}])");
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    const auto shown = pointer.Cursor();
    return shown && std::all_of(shown->pixels.begin(), shown->pixels.end(), [](uint32_t p) { return p == 0; });
  }));
  size_t from = MoveCalls().size();
  x_.Xdotool({"mousemove_relative", "--sync", "--", "30", "-20"});
  ASSERT_TRUE(WaitForMoveCall(from, [](const MoveCall& c) { return c.xDelta > 0 && c.yDelta < 0; }))
      << MoveCalls().size();
  EXPECT_EQ(pointer.Position(), target);
  double xSum = 0, ySum = 0;
  const auto calls = MoveCalls();
  for (size_t i = from; i < calls.size(); ++i) {
    xSum += calls[i].xDelta;
    ySum += calls[i].yDelta;
  }
  EXPECT_EQ(xSum, 30);
  EXPECT_EQ(ySum, -20);
  // A motion that leaves the window at once: back all the same.
  from = MoveCalls().size();
  x_.Xdotool({"mousemove_relative", "--sync", "--", "-3000", "0"});
  ASSERT_TRUE(WaitForMoveCall(from, [](const MoveCall& c) { return c.xDelta < -100; })) << MoveCalls().size();
  EXPECT_EQ(pointer.Position(), target);

  // Shown again: the image comes back and the pointer follows the mouse.
  DropStatuses(R"([{"status": 102, "context": {"visible": true}}])");
  ASSERT_TRUE(test_support::AwaitCondition([&] { return pointer.Cursor() == steps[0].shown; }));
  from = MoveCalls().size();
  x_.Xdotool({"mousemove_relative", "--sync", "--", "10", "5"});
  ASSERT_TRUE(WaitForMoveCall(from, [](const MoveCall& c) { return c.xDelta == 10 && c.yDelta == 5; }));
  EXPECT_EQ(pointer.Position(), (test_support::PointerPosition{target.x + 10, target.y + 5}));

  // Captured, the pointer cannot leave the view: it comes back at the
  // nearest pixel inside.
  x_.Xdotool({"mousemove", std::to_string(view.left - 50), std::to_string(target.y)});
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    return pointer.Position() == test_support::PointerPosition{view.left, target.y};
  })) << pointer.Position();

  // A move beyond the view stops at its edge.
  DropStatuses(R"([{"status": 101, "context": {"x": 3, "y": -1}}])");
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    return pointer.Position() == test_support::PointerPosition{view.right - 1, view.top};
  })) << pointer.Position();

  // The jumps the program made itself never reached the game.
  for (const auto& call : MoveCalls()) {
    EXPECT_FALSE((call.x == 340 && call.y == 384) || (call.x == 1359 && call.y == 0)) << call.x << "," << call.y;
  }
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(CRGameWindowTest, TheOverlayShowsAHighRoundTripInRed) {
  CRConfiguration::sharedInstance().setShowStatisticWidget(true);
  UseScenario(R"({"play": {"statistics": {"rtt": 5000, "bitrate": 12345678}}})");
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  // A red this bright shows nowhere in the frames but in their top-right
  // marker (their red bar is darker): elsewhere it is the overlay's
  // round-trip text (its glyphs' edges blend into the dark plate).
  auto redOutsideTheMarker = [&](const Image& image) {
    size_t count = 0;
    for (int y = view.top; y < view.top + 80; ++y) {
      for (int x = view.left; x < view.right - 16; ++x) {
        const Rgb p = image.Pixel(x, y);
        count += p.r >= 220 && p.g < 60 && p.b < 60;
      }
    }
    return count;
  };
  size_t red = 0;
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    red = redOutsideTheMarker(x_.Screenshot());
    return red > 10;
  })) << red;
  EXPECT_TRUE(JournalHas("playGame", "videoView", 1));
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

// The first launch's guide (its bubble's border colour) and tips sheet.
constexpr Rgb kGuideBorder{47, 172, 200};
constexpr char kTipsTitle[] = "GameTipsWindowController";

std::optional<QRect> FindGuideBubble(const Image& image) {
  int left = -1, top = -1, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!(image.Pixel(x, y) == kGuideBorder)) continue;
      left = left < 0 ? x : std::min(left, x);
      top = top < 0 ? y : top;
      right = std::max(right, x);
      bottom = y;
    }
  }
  if (left < 0 || right - left < 20 || bottom - top < 20) return std::nullopt;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

TEST_F(CRGameWindowTest, TheFirstLaunchShowsTheGuideThenTheTipsWithTheMouseFreeAndCapturesItAfter) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  configuration.setShowGameGuide(true);
  configuration.setFirstLaunchGame(true);
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  std::optional<QRect> bubble;
  ASSERT_TRUE(test_support::AwaitCondition([&] { return (bubble = FindGuideBubble(x_.Screenshot())).has_value(); }))
      << Log();
  // The guide shows once: it is no longer due while it is still up.
  EXPECT_FALSE(configuration.showGameGuide());
  EXPECT_TRUE(configuration.firstLaunchGame());

  // The window is key with the pointer inside, yet the mouse stays free: a
  // key does not reach the game.
  x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + 200), std::to_string((view.top + view.bottom) / 2)});
  x_.Activate(window_);
  x_.Xdotool({"key", "b"});

  // Its button sits at the bubble's bottom right.
  Click(bubble->right() - 30, bubble->bottom() - 22);
  const std::string tips = x_.WaitForWindow(kTipsTitle);
  EXPECT_TRUE(test_support::AwaitCondition([&] { return !FindGuideBubble(x_.Screenshot()).has_value(); }));
  EXPECT_FALSE(configuration.firstLaunchGame());
  x_.Xdotool({"key", "b"});

  // The cancel button, centred near the sheet's bottom edge, ends it.
  const test_support::WindowRect sheet = x_.Geometry(tips);
  Click(sheet.CenterX(), sheet.y + sheet.height - 35);
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    try {
      x_.Xdotool({"search", "--onlyvisible", "--name", kTipsTitle});
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }));

  // Captured again: keys reach the game, and none typed before did.
  x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + 200), std::to_string((view.top + view.bottom) / 2)});
  x_.Activate(window_);
  x_.Xdotool({"key", "a"});
  ASSERT_TRUE(WaitForKeyCall({0, 0, false, 0x100})) << DescribeKeyCalls() << Log();
  for (const auto& [code, location, press, flags] : KeyCalls()) EXPECT_NE(code, 11) << DescribeKeyCalls();
  EXPECT_FALSE(configuration.showGameGuide());
  EXPECT_FALSE(configuration.firstLaunchGame());
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(CRGameWindowTest, WithoutTheGuideTheTipsAreNotOfferedAndStayDue) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  configuration.setShowGameGuide(false);
  configuration.setFirstLaunchGame(true);
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + 200), std::to_string((view.top + view.bottom) / 2)});
  x_.Activate(window_);
  // The mouse is the game's at once.
  x_.Xdotool({"key", "a"});
  ASSERT_TRUE(WaitForKeyCall({0, 0, false, 0x100})) << DescribeKeyCalls() << Log();
  EXPECT_FALSE(FindGuideBubble(x_.Screenshot()).has_value());
  EXPECT_THROW(x_.Xdotool({"search", "--onlyvisible", "--name", kTipsTitle}), std::runtime_error);
  EXPECT_TRUE(configuration.firstLaunchGame());
  EXPECT_FALSE(configuration.showGameGuide());
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

// Pixels in the middle of the shown frame that the reconnect view's plate
// tints: near black while reconnecting, dark green once reconnected (no
// bar of the frames is either).
std::pair<int, int> CountReconPlatePixels(const Image& image, const ShownFrame& view) {
  int reconnecting = 0, reconnected = 0;
  for (int y = view.top + view.height() / 3; y < view.top + 2 * view.height() / 3; y += 2) {
    for (int x = view.left + view.width() / 4; x < view.left + 3 * view.width() / 4; x += 2) {
      const Rgb p = image.Pixel(x, y);
      if (p.r <= 28 && p.g <= 28 && p.b <= 28) ++reconnecting;
      if (p.r <= 36 && p.g >= 45 && p.g <= 80 && p.g - p.r >= 25 && p.b >= 30 && p.b <= 62) ++reconnected;
    }
  }
  return {reconnecting, reconnected};
}

TEST_F(CRGameWindowTest, AReconnectionIsCoveredUntilItIsConfirmedAndTheCoverGoesAfterwards) {
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  constexpr int kPlateShown = 1000;  // sampled pixels: the plate is far larger
  DropStatuses(R"([{"status": 41}])");
  // The cover stays until the reconnection is confirmed: it is on the screen.
  ASSERT_TRUE(test_support::AwaitCondition(
      [&] { return CountReconPlatePixels(x_.Screenshot(), view).first >= kPlateShown; }))
      << Log();

  // The confirmation shows for two seconds only, which a screenshot on a
  // busy machine may miss: the view's own log tells its phases and when
  // they came (how it looks is checked where a clock can be held); the
  // screen shows the cover gone for good.
  DropStatuses(R"([{"status": 42}])");
  ASSERT_TRUE(test_support::AwaitCondition([&] { return LogHas("reconnect view: hidden"); }, kExitDeadline))
      << Log();
  const std::optional<int64_t> reconnecting = LogTimeOf("reconnect view: reconnecting");
  const std::optional<int64_t> reconnected = LogTimeOf("reconnect view: reconnected, hidden in 2000 ms");
  const std::optional<int64_t> hidden = LogTimeOf("reconnect view: hidden");
  ASSERT_TRUE(reconnecting && reconnected && hidden) << Log();
  EXPECT_LE(*reconnecting, *reconnected);
  // A coarse timer may fire up to 5 % early.
  EXPECT_GE(*hidden - *reconnected, 1900) << Log();
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    const auto [covered, confirmed] = CountReconPlatePixels(x_.Screenshot(), view);
    return covered < kPlateShown && confirmed < kPlateShown;
  }));
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

// The setting menu on a screen of a given size.
class SettingMenuWindowTest : public CRGameWindowTest {
 protected:
  SettingMenuWindowTest(int screenWidth, int screenHeight) : CRGameWindowTest(screenWidth, screenHeight) {}

  // The menu's dark face (19/255 grey) measured on the screen where a menu
  // of `frame` (the overlay's bottom-left coordinates) shows in `content`:
  // the longest runs of that grey across its first row (above the row's
  // icon and text) and down its right margin (right of the details), each the
  // menu's size less its border.
  bool MenuShows(const test_support::WindowRect& content, const QRect& frame) {
    const Rgb face{19, 19, 19};
    const int left = content.x + frame.x();
    const int top = content.y + content.height - frame.y() - frame.height();
    int across = 0, down = 0;
    const bool shown = test_support::AwaitCondition([&] {
      const Image image = x_.Screenshot();
      across = LongestRun(image, face, left - 8, top + 3, frame.width() + 16, true);
      down = LongestRun(image, face, left + frame.width() - 6, top - 8, frame.height() + 16, false);
      return across >= frame.width() - 3 && across <= frame.width() && down >= frame.height() - 3 &&
             down <= frame.height();
    });
    EXPECT_TRUE(shown) << "menu " << frame.width() << "x" << frame.height() << " measured " << across << "x" << down
                       << " in " << content.width << "x" << content.height << " at " << content.x << "," << content.y;
    return shown;
  }
  static int LongestRun(const Image& image, const Rgb& colour, int x, int y, int length, bool horizontal) {
    int best = 0, run = 0;
    for (int i = 0; i < length; ++i) {
      const int px = horizontal ? x + i : x, py = horizontal ? y : y + i;
      const bool inside = px >= 0 && py >= 0 && px < image.width && py < image.height;
      run = inside && image.Pixel(px, py) == colour ? run + 1 : 0;
      best = std::max(best, run);
    }
    return best;
  }
  // Plays with frames of the window's size (painted one to one), and
  // answers where the window's content shows on the screen (by the frames'
  // corner markers: the window manager's idea of the place includes its
  // decorations).
  test_support::WindowRect PlayAndFindTheContent(int width, int height) {
    CRConfiguration::sharedInstance().setFrameSize({static_cast<double>(width), static_cast<double>(height)});
    PlayAndWaitForTheWindow();
    EXPECT_TRUE(WaitReceived(5, 32));
    const ShownFrame shown = WaitForFrames();
    EXPECT_EQ(shown.width(), width);
    EXPECT_EQ(shown.height(), height);
    return {shown.left, shown.top, shown.width(), shown.height()};
  }
  // A point of the window's content given in the overlay's bottom-left
  // coordinates.
  void ClickInContent(const test_support::WindowRect& content, int x, int y) {
    Click(content.x + x, content.y + content.height - y);
  }
  size_t MouseButtonCalls() const {
    size_t count = 0;
    for (const auto& line : JournalLines()) count += line["call"].asString() == "sendCirraMouseKeyEvent";
    return count;
  }
  bool JournalHasVideo(const char* kind, const char* name, int width, int height, int fps) const {
    for (const auto& line : JournalLines()) {
      if (line[kind].asString() == name && line["width"].asInt() == width && line["height"].asInt() == height &&
          line["fps"].asInt() == fps) {
        return true;
      }
    }
    return false;
  }
};

class SettingMenuOnAWideScreenTest : public SettingMenuWindowTest {
 protected:
  SettingMenuOnAWideScreenTest() : SettingMenuWindowTest(2880, 1800) {}
};

class SettingMenuOnANarrowScreenTest : public SettingMenuWindowTest {
 protected:
  SettingMenuOnANarrowScreenTest() : SettingMenuWindowTest(1152, 864) {}
};

TEST_F(SettingMenuOnAWideScreenTest, TheMenuSwitchesTheModeMovesAndSetsTheVideoAndTheGameGetsNoneOfItsClicks) {
  CRConfiguration& configuration = CRConfiguration::sharedInstance();
  // The first size that fits this screen.
  test_support::WindowRect content = PlayAndFindTheContent(1920, 1080);
  x_.Xdotool({"mousemove", "--sync", std::to_string(content.CenterX()), std::to_string(content.CenterY())});
  x_.Activate(window_);

  // The button's centre lies 40, 80 from the overlay's bottom-left corner;
  // its menu opens upward from there, at full size on this screen.
  ClickInContent(content, 40, 80);
  ASSERT_TRUE(MenuShows(content, QRect(40, 80, 190, 200))) << Log();

  // "Enter Full Screen" (the second row).
  ClickInContent(content, 135, 80 + 140);
  ASSERT_TRUE(WaitForFullScreen(true)) << WindowState();
  ASSERT_TRUE(test_support::AwaitCondition([&] { return configuration.isFullScreen(); }));
  // Full screen: the content is the screen.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return x_.Geometry(window_).width == 2880; }));
  content = {0, 0, 2880, 1800};
  ClickInContent(content, 40, 80);
  ASSERT_TRUE(MenuShows(content, QRect(40, 80, 190, 160)));

  // Dragged past the bottom-left corner the button stops at it (the drag
  // closes the menu and opens nothing); its menu then opens from there.
  x_.Xdotool({"mousemove", "--sync", std::to_string(content.x + 40), std::to_string(content.y + 1800 - 80)});
  x_.Xdotool({"mousedown", "1"});
  x_.Xdotool({"mousemove", "--sync", std::to_string(content.x + 2), std::to_string(content.y + 1800 - 2)});
  x_.Xdotool({"mouseup", "1"});
  ClickInContent(content, 20, 20);
  ASSERT_TRUE(MenuShows(content, QRect(20, 20, 190, 160)));

  // "Video setting": custom video, 1280x720 and 30fps chosen with the keys.
  ClickInContent(content, 115, 20 + 140);
  const std::string sheet = x_.WaitForWindow("ScreenSettingWindowController");
  const test_support::WindowRect sheetRect = x_.Geometry(sheet);
  Click(sheetRect.x + 270, sheetRect.y + 108);
  x_.Xdotool({"key", "Tab", "Down", "Tab", "Down"});
  Click(sheetRect.x + 190, sheetRect.y + 247);
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    return configuration.frameSize() == std::pair<double, double>{1280, 720} && configuration.fps() == 30;
  })) << configuration.frameSize().first << "x" << configuration.frameSize().second << " " << configuration.fps();
  EXPECT_FALSE(configuration.autoGameAdaptive());
  ASSERT_TRUE(test_support::AwaitCondition([&] { return JournalHasVideo("callback", "videoFormat", 1280, 720, 30); }));
  EXPECT_TRUE(JournalHasVideo("call", "sendSwitchGameVideo", 1280, 720, 30));
  EXPECT_EQ(MouseButtonCalls(), 0u);
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(SettingMenuOnANarrowScreenTest, TheMenuIsScaledToTheScreensWidth) {
  const test_support::WindowRect content = PlayAndFindTheContent(800, 480);
  x_.Xdotool({"mousemove", "--sync", std::to_string(content.CenterX()), std::to_string(content.CenterY())});
  x_.Activate(window_);
  // 1152 / 1440 = 0.8 of 190 x 200.
  ClickInContent(content, 40, 80);
  ASSERT_TRUE(MenuShows(content, QRect(40, 80, 152, 160))) << Log();
  // The game has the mouse: a click beside the menu (which closes it) is
  // the game's, and only that one reaches it.
  Click(content.CenterX() + 100, content.CenterY());
  ASSERT_TRUE(test_support::AwaitCondition([&] { return MouseButtonCalls() == 2; })) << MouseButtonCalls();
  EXPECT_EQ(MouseButtonCalls(), 2u);
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(CRGameWindowTest, TextTypedWhileAnInputMethodComposesGoesOutOnceAsText) {
  const std::string imeJournal = dir_.File("ime.jsonl");
  setenv("QT_PLUGIN_PATH", IME_STANDIN_PLUGIN_PATH, 1);
  setenv("QT_IM_MODULE", "orbion-ime-standin", 1);
  setenv("ORBION_IME_STANDIN_JOURNAL", imeJournal.c_str(), 1);
  // The game asks for text at a caret a quarter in, halfway down.
  UseScenario(R"({"play": {"statuses": [
      {"status": 105, "context": {"enabled": true}},
      {"status": 106, "context": {"ime_cursor_x": 0.25, "ime_cursor_y_top": 0.5, "ime_cursor_y_bot": 0.55}}]}})");
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + 200), std::to_string(view.top + 100)});
  x_.Activate(window_);
  auto imeLines = [&](const std::string& event) {
    std::vector<Json::Value> lines;
    for (const auto& line : JsonLinesOf(imeJournal)) {
      if (line["event"].asString() == event) lines.push_back(line);
    }
    return lines;
  };
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    for (const auto& line : imeLines("focus")) {
      if (line["accepts"].asBool()) return true;
    }
    return false;
  })) << Log();
  auto textCalls = [&] {
    std::vector<std::string> texts;
    for (const auto& line : JournalLines()) {
      if (line["call"].asString() == "sendCirraInputTextMessage") texts.push_back(line["text"].asString());
    }
    return texts;
  };

  // A key the input method leaves is the game's as a key.
  x_.Xdotool({"key", "1"});
  ASSERT_TRUE(WaitForKeyCall({18, 0, false, 0x100})) << DescribeKeyCalls();

  // A composition shows in the widget at the caret, widening as it grows,
  // and its text goes out once.
  x_.Xdotool({"type", "--delay", "20", "nihao"});
  ASSERT_TRUE(test_support::AwaitCondition([&] { return imeLines("preedit").size() >= 5; }));
  const auto composing = imeLines("preedit");
  EXPECT_EQ(composing.back()["text"].asString(), "nihao");
  EXPECT_GT(composing.back()["width"].asInt(), composing.front()["width"].asInt());
  EXPECT_EQ(composing.back()["x"].asInt(), 340);  // 0.25 x 1360
  EXPECT_EQ(composing.back()["y"].asInt(), 384);  // 0.5 x 768
  EXPECT_EQ(composing.back()["height"].asInt(), 38);
  // It shows: the widget's light plate lets the video through only lighter,
  // so black there is the composition's text.
  size_t ink = 0;
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    const Image image = x_.Screenshot();
    ink = 0;
    const int left = view.left + composing.back()["x"].asInt();
    const int top = view.top + composing.back()["y"].asInt();
    for (int y = top; y < top + composing.back()["height"].asInt(); ++y) {
      for (int x = left; x < left + composing.back()["width"].asInt(); ++x) {
        const Rgb p = image.Pixel(x, y);
        ink += p.r < 50 && p.g < 50 && p.b < 50;
      }
    }
    return ink > 20;
  })) << ink;
  x_.Xdotool({"key", "space"});
  ASSERT_TRUE(test_support::AwaitCondition([&] { return !textCalls().empty(); }));
  EXPECT_EQ(imeLines("commit").back()["width"].asInt(), 0);

  // A Latin letter the input method hands over as text reaches the game as
  // its key.
  // Shift goes down before the letter, as a person types it: xdotool's
  // "shift+k" lands both in one batch of X events, where the letter, taken
  // by the input method at once, can overtake the Shift press that Qt
  // still holds in its queue.
  x_.Xdotool({"keydown", "shift"});
  ASSERT_TRUE(WaitForKeyCall({56, 1, true, 0x20102})) << DescribeKeyCalls();
  x_.Xdotool({"key", "k"});
  ASSERT_TRUE(WaitForKeyCall({40, 0, false, 0x20102})) << DescribeKeyCalls();
  x_.Xdotool({"keyup", "shift"});
  ASSERT_TRUE(WaitForKeyCall({56, 1, false, 0x100})) << DescribeKeyCalls();

  // A cancelled composition leaves the widget 0 wide and sends nothing; a
  // full-width comma goes as text.
  x_.Xdotool({"type", "--delay", "20", "zh"});
  x_.Xdotool({"key", "Escape"});
  x_.Xdotool({"key", "comma"});
  ASSERT_TRUE(test_support::AwaitCondition([&] { return textCalls().size() >= 2; }));
  EXPECT_EQ(textCalls(), (std::vector<std::string>{"你好", "，"}));
  const auto cancelled = imeLines("preedit").back();
  EXPECT_EQ(cancelled["text"].asString(), "");
  EXPECT_EQ(cancelled["width"].asInt(), 0);

  const std::vector<KeyCall> keys = {{18, 0, true, 0x100},    {18, 0, false, 0x100},    {56, 1, true, 0x20102},
                                     {40, 0, true, 0x20102},  {40, 0, false, 0x20102},  {56, 1, false, 0x100}};
  EXPECT_EQ(KeyCalls(), keys) << DescribeKeyCalls();
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

// Maintenance plans as the SDK reports them (status 206) once play has
// begun: the server's time 2026-06-01 00:00 UTC. A game without tips.
constexpr int64_t kServerSeconds = 1780272000;
constexpr char kNoTipsScenario[] = R"({"game_tips": null})";

std::string MaintenanceStatus(const std::string& plan) {
  return R"([{"status": 206, "context": {"server_time": )" + std::to_string(kServerSeconds * 1000) + ", " + plan +
         "}}]";
}

// The exact highlight colour's pixels of a picture, relative to the top
// left of their bounding box (the shape of the highlighted text), and where
// that box lies in the picture.
struct Highlight {
  std::vector<std::pair<int, int>> shape;
  int left = 0, top = 0;
};

Highlight FindHighlight(const std::function<Rgb(int, int)>& pixel, int left, int top, int right, int bottom) {
  Highlight found;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (pixel(x, y) == Rgb{0x2f, 0xac, 0xc8}) found.shape.emplace_back(x, y);
    }
  }
  if (found.shape.empty()) return found;
  found.left = found.shape[0].first;
  found.top = found.shape[0].second;
  for (const auto& [x, y] : found.shape) {
    found.left = std::min(found.left, x);
    found.top = std::min(found.top, y);
  }
  for (auto& [x, y] : found.shape) {
    x -= found.left;
    y -= found.top;
  }
  return found;
}

// The banner as this process draws it with the same fonts, off screen: its
// highlight (placed in the banner) and its size and close button.
struct DrawnBanner {
  Highlight highlight;
  QSize size;
  QRect close;
};

DrawnBanner DrawBanner(const crgame::BannerContent& content) {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 3;
    static char name[] = "crgame_window_test", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    new QApplication(argc, argv);
  }
  QWidget overlay;
  overlay.resize(1360, 768);
  auto* banner = new GameNoticeBannerWidget(&overlay, [] { return QSizeF(); }, [] {});
  banner->setTipsContent(content);
  const QImage image = banner->grab().toImage();
  DrawnBanner drawn;
  drawn.highlight = FindHighlight(
      [&image](int x, int y) {
        const QRgb p = image.pixel(x, y);
        return Rgb{static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)), static_cast<uint8_t>(qBlue(p))};
      },
      0, 0, image.width(), image.height());
  drawn.size = banner->size();
  drawn.close = banner->findChild<QPushButton*>("GameNoticeClose")->geometry();
  return drawn;
}

TEST_F(CRGameWindowTest, AMaintenancePlanShowsItsBannerInTheProgramsTimeZoneAndItsCloseButtonTakesAClick) {
  // A game maintenance in three hours, for two hours: the weak tip, its
  // times as Tokyo has them (06-01 12:00 to 14:00), not as UTC would.
  UseScenario(kNoTipsScenario);
  setenv("TZ", "Asia/Tokyo", 1);
  PlayAndWaitForTheWindow();
  unsetenv("TZ");
  const ShownFrame view = WaitForFrames();
  DropStatuses(MaintenanceStatus(
      R"("global_real_status": 1, "game_real_status": 1, "maintain_md5": "plan-1", )"
      R"("game_offline_time": )" + std::to_string((kServerSeconds + 3 * 3600) * 1000) +
      R"(, "game_online_time": )" + std::to_string((kServerSeconds + 5 * 3600) * 1000)));

  const QTimeZone tokyo("Asia/Tokyo");
  const auto content = crgame::WeakTipsContent(false, kServerSeconds + 3 * 3600, kServerSeconds + 5 * 3600, tokyo);
  ASSERT_EQ(content.text.mid(content.highlightStart, content.highlightLength), "6-01 12:00-6-01 14:00");
  const DrawnBanner expected = DrawBanner(content);
  const DrawnBanner inUtc =
      DrawBanner(crgame::WeakTipsContent(false, kServerSeconds + 3 * 3600, kServerSeconds + 5 * 3600, QTimeZone::utc()));
  ASSERT_FALSE(expected.highlight.shape.empty());
  ASSERT_NE(expected.highlight.shape, inUtc.highlight.shape) << "the two zones' times must look different";

  // The banner: 42 pixels high, 10 below the overlay's top edge.
  Highlight shown;
  Image image;
  const bool matched = test_support::AwaitCondition([&] {
    image = x_.Screenshot();
    shown = FindHighlight([&image](int x, int y) { return image.Pixel(x, y); }, view.left, view.top + 10, view.right,
                          view.top + 10 + 42);
    return shown.shape == expected.highlight.shape;
  });
  ASSERT_TRUE(matched) << "highlight pixels shown " << shown.shape.size() << ", expected "
                       << expected.highlight.shape.size() << "\n"
                       << Log();
  // Where the banner lies on the screen, from where its highlight lies.
  const int bannerLeft = shown.left - expected.highlight.left;
  const int bannerTop = shown.top - expected.highlight.top;
  EXPECT_EQ(bannerTop, view.top + 10);
  EXPECT_LE(std::abs((bannerLeft - view.left) * 2 + expected.size.width() - view.width()), 1) << "centred";
  // Grey text beside the highlight.
  size_t grey = 0;
  for (int y = bannerTop; y < bannerTop + expected.size.height(); ++y) {
    for (int x = bannerLeft; x < bannerLeft + expected.size.width(); ++x) {
      grey += image.Pixel(x, y) == Rgb{0xaf, 0xaf, 0xaf};
    }
  }
  EXPECT_GT(grey, 50u);

  // Its close button takes a click of the player's; the game does not see
  // it, and the weak tip stays closed.
  Click(bannerLeft + expected.close.center().x(), bannerTop + expected.close.center().y());
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    const Image now = x_.Screenshot();
    return FindHighlight([&now](int x, int y) { return now.Pixel(x, y); }, view.left, view.top + 10, view.right,
                         view.top + 52)
        .shape.empty();
  }));
  for (const auto& line : JournalLines()) EXPECT_NE(line["call"].asString(), "sendCirraMouseKeyEvent");
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

TEST_F(CRGameWindowTest, TheMaintenanceAlertEndsTheGameWhenAnswered) {
  // The whole service has gone offline (no real status: offline).
  UseScenario(kNoTipsScenario);
  PlayAndWaitForTheWindow();
  DropStatuses(MaintenanceStatus(R"("game_real_status": 1, "maintain_md5": "down", )"
                                 R"("global_offline_time": )" + std::to_string(kServerSeconds * 1000) +
                                 R"(, "global_online_time": )" + std::to_string((kServerSeconds + 7200) * 1000)));
  x_.WaitForWindow("CRAlertDialog");
  EXPECT_TRUE(ReceivedLines(6).empty()) << "the game goes on until the player answers";
  ASSERT_TRUE(AnswerTheAlert("Return", [&] { return !ReceivedLines(6).empty(); }));
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_EQ(ReceivedLines(6)[0]["payload"]["reason"].asInt(), 0);
  EXPECT_TRUE(LogHas("quitGame"));
}

// libfaketime (a Debian package) moves the program's clocks, and its
// timers' waits with them: once the game plays, the clocks run a hundred
// times as fast, so the 19 minutes without input and the 30-second
// countdown pass in seconds (the setting is read from a file the test
// rewrites once the game plays).
constexpr char kFakeTimeLibrary[] = FAKETIME_LIBRARY;

// A player on a game pad alone gives the window no input: the SDK's
// game-controller notifications keep the idle notice away (here one a
// second for the first 1300 seconds of play, past the 1140 to 1200 seconds
// after which a player without them is noticed), and once they stop the
// notice comes 19 minutes later.
TEST_F(CRGameWindowTest, APlayerOnAGamePadStaysAndOneWhoDoesNothingIsLetGoWithExitReason1000) {
  ASSERT_EQ(::access(kFakeTimeLibrary, R_OK), 0) << kFakeTimeLibrary << " is missing (scripts/setup.sh installs libfaketime)";
  // Few, small frames: the SDK stand-in paints on the fast clock too, one
  // frame a second.
  CRConfiguration::sharedInstance().setFrameSize({320, 180});
  CRConfiguration::sharedInstance().setFps(1);
  constexpr int kGamePadUntilFrame = 1300;
  UseScenario(R"({"play": {"controller_input": {"until_frame": )" + std::to_string(kGamePadUntilFrame) + "}}}");
  const std::string setting = dir_.File("faketime.rc");
  ASSERT_TRUE(test_support::WriteFile(setting, "+0\n"));
  StartParent(kPlayScript);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanBefore = asan != nullptr ? asan : "";
  // The preloaded library comes before the sanitizer's runtime.
  setenv("ASAN_OPTIONS", (asanBefore + (asanBefore.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  setenv("LD_PRELOAD", kFakeTimeLibrary, 1);
  setenv("FAKETIME_TIMESTAMP_FILE", setting.c_str(), 1);
  setenv("FAKETIME_CACHE_DURATION", "1", 1);
  // The clock speeds up from the change on: it does not leap by the time
  // the program ran before (a leap past the idle limit between two game-pad
  // inputs would end a player who is there).
  setenv("FAKETIME_XRESET", "1", 1);
  StartGameUnderParent();
  for (const char* name : {"LD_PRELOAD", "FAKETIME_TIMESTAMP_FILE", "FAKETIME_CACHE_DURATION", "FAKETIME_XRESET"}) {
    unsetenv(name);
  }
  setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);

  ASSERT_TRUE(WaitReceived(5, 32));
  ASSERT_TRUE(test_support::WriteFile(setting, "+0 x100\n"));
  ASSERT_TRUE(WaitReceived(6)) << Log();
  EXPECT_TRUE(ExitsWithZero());
  EXPECT_EQ(ReceivedLines(6)[0]["payload"]["reason"].asInt(), 1000);
  EXPECT_TRUE(LogHas("input idle exceeded the limit"));

  // On the program's clock (the journal's times): the game was stopped at
  // the end of the countdown, at least 1140 + 30 seconds after the last
  // game-pad input.
  double lastInput = 0, stopped = 0;
  size_t inputs = 0;
  for (const auto& line : JournalLines()) {
    if (line["callback"].asString() == "gameControllerValueChange") {
      ++inputs;
      lastInput = line["t"].asDouble();
    }
    if (line["call"].asString() == "stopGame" && stopped == 0) stopped = line["t"].asDouble();
  }
  EXPECT_GT(inputs, 100u);
  ASSERT_GT(stopped, 0);
  EXPECT_GE(stopped - lastInput, (1140 + 30) * 1000.0) << "last game-pad input at " << lastInput;
}

// A maintenance plan the SDK reports during play: a weak tip, the game's
// maintenance in three hours.
std::string WeakTipPlan() {
  return R"([{"status": 206, "context": {"server_time": )" + std::to_string(kServerSeconds * 1000) +
         R"(, "global_real_status": 1, "game_real_status": 1, "maintain_md5": "plan-1", "game_offline_time": )" +
         std::to_string((kServerSeconds + 3 * 3600) * 1000) + R"(, "game_online_time": )" +
         std::to_string((kServerSeconds + 5 * 3600) * 1000) + "}}]";
}

// The rows of a picture's part where a colour shows, and how often.
struct ColourRows {
  int first = -1, last = -1;
  size_t count = 0;
};

ColourRows FindColourRows(const Image& image, int left, int top, int right, int bottom,
                          const std::function<bool(const Rgb&)>& match) {
  ColourRows rows;
  for (int y = std::max(top, 0); y < std::min(bottom, image.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, image.width); ++x) {
      if (!match(image.Pixel(x, y))) continue;
      if (rows.first < 0) rows.first = y;
      rows.last = y;
      ++rows.count;
    }
  }
  return rows;
}

// The statistics show below a maintenance banner, never under it; and the
// menu's "Feedback" row opens the feedback page (the desktop's browser
// here is the feedback page's stand-in) with the game information the
// window cached when it loaded: the game's id and its start time.
TEST_F(CRGameWindowTest, TheStatisticsShowBelowABannerAndFeedbackCarriesTheGameInformation) {
  CRConfiguration::sharedInstance().setShowStatisticWidget(true);
  // A round trip of 60 ms shows as 30, in orange: a colour the frames
  // never have.
  UseScenario(R"({"game_tips": null, "play": {"statistics": {"rtt": 60}}})");
  const std::string pages = dir_.File("pages.jsonl");
  std::filesystem::create_directory(dir_.File("bin"));
  ASSERT_TRUE(test_support::WriteFile(dir_.File("bin/xdg-open"), std::string("#!/bin/sh\nexec '") +
                                                                    FEEDBACK_STANDIN "' \"$1\" >>'" + pages + "'\n"));
  std::filesystem::permissions(dir_.File("bin/xdg-open"), std::filesystem::perms::owner_all);
  setenv("PATH", (dir_.File("bin") + ":" + std::getenv("PATH")).c_str(), 1);
  setenv("ORBION_FEEDBACK_PUBLIC_KEY", FEEDBACK_TEST_PUBLIC_KEY, 1);
  PlayAndWaitForTheWindow();
  const ShownFrame view = WaitForFrames();
  DropStatuses(WeakTipPlan());

  // The banner: 42 rows high, 10 below the overlay's top edge; its times
  // highlighted in cyan.
  const int bannerTop = view.top + 10, bannerBottom = bannerTop + 42;
  ColourRows banner, statistics;
  const bool shown = test_support::AwaitCondition([&] {
    const Image image = x_.Screenshot();
    banner = FindColourRows(image, view.left, bannerTop, view.right, bannerBottom,
                            [](const Rgb& p) { return p == Rgb{0x2f, 0xac, 0xc8}; });
    statistics = FindColourRows(image, view.left, view.top, view.right, view.top + 160, [](const Rgb& p) {
      return p.r >= 230 && p.g >= 130 && p.g <= 190 && p.b <= 60;
    });
    return banner.count > 0 && statistics.count > 10;
  });
  ASSERT_TRUE(shown) << "banner pixels " << banner.count << ", statistics pixels " << statistics.count << "\n" << Log();
  EXPECT_GE(statistics.first, bannerBottom) << "the round trip shows from row " << statistics.first - view.top;

  // The setting button (its centre 40, 80 from the overlay's bottom-left
  // corner) opens the menu upward; "Feedback" is its fourth row.
  x_.Xdotool({"mousemove", "--sync", std::to_string(view.left + view.width() / 2),
              std::to_string(view.top + view.height() / 2)});
  x_.Activate(window_);
  Click(view.left + 40, view.bottom - 80);
  Click(view.left + 135, view.bottom - 140);
  std::optional<Json::Value> page;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    const auto lines = JsonLinesOf(pages);
    if (!lines.empty()) page = lines.front();
    return page.has_value();
  })) << Log();
  EXPECT_EQ((*page)["custom"]["last_game_id"].asInt(), 1001) << page->toStyledString();
  const std::string started = (*page)["custom"]["last_game_start_time"].asString();
  EXPECT_TRUE(std::regex_match(started, std::regex(R"(\d{3,}-\d\d-\d\d-\d\d-\d\d-\d\d)"))) << started;
  EXPECT_EQ((*page)["data"]["userid"].asString(), "u-7") << page->toStyledString();
  for (const auto& line : JournalLines()) EXPECT_NE(line["call"].asString(), "sendCirraMouseKeyEvent");
  game_->Kill(SIGTERM);
  EXPECT_TRUE(ExitsWithZero());
}

}  // namespace
