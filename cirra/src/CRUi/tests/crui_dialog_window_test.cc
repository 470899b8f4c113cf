// Alerts and error dialogs in real windows: the dialog driver shows them on
// a private X display with a window manager, xdotool presses keys and
// clicks through the X server, and screenshots show what was painted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "test_support/json_line_process.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"

namespace {

using test_support::JsonLineProcess;
using test_support::XDisplay;

constexpr test_support::Rgb kDialogBackground{19, 19, 19};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int CenterX() const { return x + width / 2; }
  int CenterY() const { return y + height / 2; }
};

Rect RectOf(const Json::Value& v) { return {v["x"].asInt(), v["y"].asInt(), v["width"].asInt(), v["height"].asInt()}; }

// The dialog as the driver saw it once it showed.
class ShownDialog {
 public:
  ShownDialog(const XDisplay& display, const std::vector<std::string>& args) : driver_(Argv(args)) {
    shown_ = driver_.WaitForLine([](const Json::Value& l) { return l.isMember("shown"); });
    if (!shown_) throw std::runtime_error("the dialog never showed: " + driver_.StandardError());
    window_id_ = display.WaitForWindow(args[0] == "progress" ? "progress" : "CRAlertDialog");
  }

  JsonLineProcess& driver() { return driver_; }
  const std::string& window_id() const { return window_id_; }
  std::optional<Rect> parent() const {
    if (!shown_->isMember("parent")) return std::nullopt;
    return RectOf((*shown_)["parent"]);
  }
  Json::Value View(const std::string& name) const {
    auto lines = driver_.LinesWhere(test_support::MemberIs("view", name));
    return lines.empty() ? Json::Value() : lines.front();
  }
  bool Visible(const std::string& name) const { return View(name)["visible"].asBool(); }
  // Where a view is on the screen now (the window manager may have moved
  // the window since the program described it).
  Rect OnScreen(const XDisplay& display, const std::string& name) const {
    Rect r = RectOf(View(name));
    const test_support::WindowRect w = display.Geometry(window_id_);
    r.x += w.x;
    r.y += w.y;
    return r;
  }
  std::string Text(const std::string& name) const { return View(name)["text"].asString(); }

  // Waits for the end of the alert and of the program; the return codes it
  // reported.
  std::vector<int64_t> ReturnCodes() {
    EXPECT_TRUE(driver_.WaitForLine([](const Json::Value& l) { return l.isMember("dealloc"); }));
    EXPECT_TRUE(test_support::ExitedWith(driver_.process().Wait(test_support::kWaitDeadline), 0))
        << driver_.StandardError();
    std::vector<int64_t> codes;
    for (const auto& l : driver_.LinesWhere([](const Json::Value& l) { return l.isMember("return"); })) {
      codes.push_back(l["return"].asInt64());
    }
    return codes;
  }

 private:
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {CRUI_DIALOG_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  JsonLineProcess driver_;
  std::optional<Json::Value> shown_;
  std::string window_id_;
};

// True when some pixel of `r` on the screen is bright (light text on the
// dark dialog).
bool HasLightPixel(const test_support::Image& screen, const Rect& r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const auto p = screen.Pixel(x, y);
      if (p.r > 180 && p.g > 180 && p.b > 180) return true;
    }
  }
  return false;
}

void Click(const XDisplay& x, int at_x, int at_y) {
  x.Xdotool({"mousemove", "--sync", std::to_string(at_x), std::to_string(at_y)});
  x.Xdotool({"click", "1"});
}

TEST(CRAlertDialogWindowTest, DescriptionOf130CharactersShowsInTheLabelAnd131InTheTextView) {
  XDisplay x;
  for (int length : {130, 131}) {
    SCOPED_TRACE(length);
    const std::string message(length, 'W');
    ShownDialog alert(x, {"alert", "Title here", message});
    const bool in_label = length == 130;
    EXPECT_TRUE(alert.Visible("primaryMessageLabel"));
    EXPECT_EQ(alert.Text("primaryMessageLabel"), "Title here");
    EXPECT_EQ(alert.Visible("descriptionMessageLabel"), in_label);
    EXPECT_EQ(alert.Visible("descriptionMessageScrollView"), !in_label);
    EXPECT_EQ(alert.Text(in_label ? "descriptionMessageLabel" : "descriptionMessageTextView"), message);

    // What shows: the dark panel, and light text where the description is.
    const test_support::WindowRect w = x.Geometry(alert.window_id());
    EXPECT_TRUE(x.WaitForPixel(w.x + w.width - 6, w.CenterY(), kDialogBackground));
    const Rect shown_in =
        alert.OnScreen(x, in_label ? "descriptionMessageLabel" : "descriptionMessageTextView");
    EXPECT_TRUE(test_support::AwaitCondition([&] { return HasLightPixel(x.Screenshot(), shown_in); }));
    x.Xdotool({"key", "Return"});
    EXPECT_EQ(alert.ReturnCodes(), std::vector<int64_t>{1});
  }
}

// Super is the Command key, as in the game window; Control+Q is no key of
// the alert, so the Return after it ends it.
TEST(CRAlertDialogWindowTest, ReturnEscapeAndCommandQEndTheAlertOnceWithTheirCode) {
  XDisplay x;
  const struct {
    std::vector<std::string> keys;
    int64_t code;
  } cases[] = {{{"Return"}, 1}, {{"Escape"}, -1001}, {{"super+q"}, -1001}, {{"ctrl+q", "Return"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.front());
    ShownDialog alert(x, {"alert", "Keys", "Press a key"});
    EXPECT_TRUE(alert.Visible("okButton"));
    EXPECT_TRUE(alert.Visible("cancelButton"));
    for (const auto& key : c.keys) x.Xdotool({"key", key});
    EXPECT_EQ(alert.ReturnCodes(), std::vector<int64_t>{c.code});
  }
}

TEST(CRAlertDialogWindowTest, ButtonsAndTheCloseButtonEndTheAlertOnce) {
  XDisplay x;
  for (const auto& [view, code] : std::vector<std::pair<std::string, int64_t>>{
           {"closeButton", -1001}, {"okButton", 1}, {"cancelButton", -1001}}) {
    SCOPED_TRACE(view);
    ShownDialog alert(x, {"alert", "Buttons", "Click a button"});
    ASSERT_TRUE(alert.Visible(view));
    const Rect button = alert.OnScreen(x, view);
    Click(x, button.CenterX(), button.CenterY());
    EXPECT_EQ(alert.ReturnCodes(), std::vector<int64_t>{code});
  }
}

// A window destroyed with its sheet on it: the sheet ends unseen, and the
// alert that waited behind it floats on the screen and takes its keys.
TEST(CRAlertDialogWindowTest, AlertsWaitingOnAWindowThatGoesFloat) {
  XDisplay x;
  JsonLineProcess driver({CRUI_DIALOG_DRIVER, "gone", "Waiting", "It waited behind the sheet"});
  auto is_shown = [](const Json::Value& l) { return l.isMember("shown"); };
  // Each alert as the driver saw it once it showed: first the sheet, then
  // the floating one.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return driver.LinesWhere(is_shown).size() >= 2; }))
      << driver.StandardError();
  const auto alerts = driver.LinesWhere(is_shown);
  EXPECT_TRUE(alerts.front().isMember("parent"));
  EXPECT_FALSE(alerts.back().isMember("parent"));
  const auto titles = driver.LinesWhere(test_support::MemberIs("view", "primaryMessageLabel"));
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles.back()["text"].asString(), "Waiting");
  const std::string floating = x.WaitForWindow("CRAlertDialog");
  x.Activate(floating);
  x.Xdotool({"key", "Return"});
  ASSERT_TRUE(test_support::ExitedWith(driver.process().Wait(test_support::kWaitDeadline), 0)) << driver.StandardError();
  std::vector<int64_t> codes;
  for (const auto& l : driver.LinesWhere([](const Json::Value& l) { return l.isMember("return"); })) {
    codes.push_back(l["return"].asInt64());
  }
  EXPECT_EQ(codes, (std::vector<int64_t>{-1001, 1}));
}

TEST(CRAlertDialogWindowTest, ASheetStaysCentredOnItsParentWindow) {
  XDisplay x;
  ShownDialog sheet(x, {"sheet", "On a parent", "A sheet"});
  ASSERT_TRUE(sheet.parent());
  const std::string& sheet_id = sheet.window_id();
  const std::string parent_id = x.WaitForWindow("driver-parent");
  // Centred on the parent's frame (its window manager's decorations
  // included): the same middle across, and down the screen no further from
  // the middle of the parent's inside than the decorations account for.
  auto centred = [&] {
    const test_support::WindowRect s = x.Geometry(sheet_id);
    const test_support::WindowRect p = x.Geometry(parent_id);
    return std::abs(s.CenterX() - p.CenterX()) <= 1 && std::abs(s.CenterY() - p.CenterY()) <= 32;
  };
  auto where = [&] {
    const test_support::WindowRect s = x.Geometry(sheet_id);
    const test_support::WindowRect p = x.Geometry(parent_id);
    return "sheet " + std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.width) + "x" +
           std::to_string(s.height) + " parent " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
           std::to_string(p.width) + "x" + std::to_string(p.height);
  };
  EXPECT_TRUE(test_support::AwaitCondition(centred)) << where();
  // The parent moves: the sheet goes with it.
  x.Xdotool({"windowmove", "--sync", parent_id, "40", "60"});
  EXPECT_TRUE(test_support::AwaitCondition(centred)) << where();
  const test_support::WindowRect s = x.Geometry(sheet_id);
  EXPECT_TRUE(x.WaitForPixel(s.x + s.width - 6, s.CenterY(), kDialogBackground));
  x.Xdotool({"key", "Escape"});
  EXPECT_EQ(sheet.ReturnCodes(), std::vector<int64_t>{-1001});
}

TEST(CRErrorCodeDialogWindowTest, RegisterOpensTheServiceWebSiteAndEndsTheAlert) {
  setenv("ORBION_CIRRA_WEB_ROOT", "https://register.cirra-test.invalid", 1);
  XDisplay x;
  ShownDialog error(x, {"error", "2", "20003", "21008"});
  EXPECT_EQ(error.Text("primaryMessageLabel"), "Sorry, you haven't got the qualification");
  EXPECT_EQ(error.Text("descriptionMessageLabel"), "Error Code:2-20003-21008");
  ASSERT_TRUE(error.Visible("cancelButton"));
  EXPECT_EQ(error.Text("cancelButton"), "Register");
  EXPECT_TRUE(error.Visible("okButton"));
  EXPECT_TRUE(error.parent()) << "the program's main window is the parent";

  const Rect button = error.OnScreen(x, "cancelButton");
  Click(x, button.CenterX(), button.CenterY());
  auto opened = error.driver().WaitForLine([](const Json::Value& l) { return l.isMember("open"); });
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["open"].asString(), "https://register.cirra-test.invalid");
  EXPECT_EQ(error.ReturnCodes(), std::vector<int64_t>{-1001});
}

TEST(CRErrorCodeDialogWindowTest, SessionExpiredShowsTheErrorCodeAndPostsTheSessionErrorOnly) {
  XDisplay x;
  ShownDialog error(x, {"error", "2", "20003", "22001"});
  EXPECT_EQ(error.Text("primaryMessageLabel"), "Login session expired\uFF0Cplesae login again");
  EXPECT_EQ(error.Text("descriptionMessageLabel"), "Error Code:2-20003-22001");
  EXPECT_TRUE(error.Visible("okButton"));
  EXPECT_FALSE(error.Visible("cancelButton"));
  const Rect label = error.OnScreen(x, "descriptionMessageLabel");
  EXPECT_TRUE(test_support::AwaitCondition([&] { return HasLightPixel(x.Screenshot(), label); }));

  x.Xdotool({"key", "Return"});
  EXPECT_TRUE(error.driver().WaitForLine(test_support::MemberIs("event", "cirra-event-game-session-error")));
  // The caller's completion is not called for this dialog.
  EXPECT_TRUE(error.ReturnCodes().empty());
  EXPECT_EQ(error.driver().LinesWhere([](const Json::Value& l) { return l.isMember("event"); }).size(), 1u);
}

}  // namespace
