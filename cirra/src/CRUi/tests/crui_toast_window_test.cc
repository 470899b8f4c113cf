// Toasts as real windows on a private X display with a window manager:
// where they stand (read with xdotool), what shows (pixels), what a real
// click and the keep time report.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crui_probe_driver.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"

namespace {

using test_support::XDisplay;

constexpr int kScreenWidth = 1280;
constexpr int kToastWidth = 344;
constexpr int kToastHeight = 80;
const test_support::Rgb kToastBackground{0x2D, 0x2D, 0x30};

// The toast at `index` on a screen without panels.
WindowGeometry Resting(int index) {
  return {kScreenWidth - kToastWidth - 20, 24 + index * (kToastHeight + 10), kToastWidth, kToastHeight};
}

bool Visible(const XDisplay& x, const std::string& title) {
  try {
    return !x.Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).empty();
  } catch (const std::exception&) {
    return false;  // xdotool fails when no window matches
  }
}

// Waits until the toast has slid to its resting place.
bool RestsAt(const XDisplay& x, const std::string& title, const WindowGeometry& expected) {
  const std::string id = x.WaitForWindow(title);
  WindowGeometry seen;
  const bool ok = test_support::AwaitCondition([&] {
    seen = GeometryOf(x, id);
    return seen == expected;
  });
  EXPECT_TRUE(ok) << title << " at " << seen.x << "," << seen.y << " " << seen.width << "x" << seen.height;
  return ok;
}

size_t CountActions(ProbeDriver& driver, const std::string& name) {
  return driver.probe()
      .LinesWhere([&](const Json::Value& l) { return l["event"] == "action" && l["name"] == name; })
      .size();
}

TEST(CRUserNotificationWindowTest, FiveToastsStackClickOnceAndKeepTime) {
  XDisplay x(kScreenWidth, 800);
  ProbeDriver driver;
  ASSERT_TRUE(driver.probe().WaitForLine(test_support::MemberIs("event", "started")));

  // Four stack downwards from the top right, each in its own place.
  for (int i = 0; i < 4; ++i) driver.Send("toast T" + std::to_string(i) + " 0");
  ASSERT_TRUE(driver.Sync());
  for (int i = 0; i < 4; ++i) {
    const std::string name = "T" + std::to_string(i);
    ASSERT_TRUE(RestsAt(x, name, Resting(i)));
    const auto shown = driver.probe().WaitForLine(
        [&](const Json::Value& l) { return l["event"] == "shown" && l["name"] == name; });
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["index"].asInt(), i);
    EXPECT_EQ((*shown)["x"].asInt(), Resting(i).x);  // the program's own numbers agree
    EXPECT_EQ((*shown)["y"].asInt(), Resting(i).y);
    const WindowGeometry g = Resting(i);
    EXPECT_TRUE(x.WaitForPixel(g.x + 6, g.y + 6, kToastBackground)) << name;
  }
  EXPECT_EQ(driver.probe().LinesWhere(test_support::MemberIs("event", "sound")).size(), 4u);

  // The fifth closes the four and takes the top place.
  driver.Send("toast T4 0");
  ASSERT_TRUE(RestsAt(x, "T4", Resting(0)));
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    return !Visible(x, "T0") && !Visible(x, "T1") && !Visible(x, "T2") && !Visible(x, "T3");
  }));
  ASSERT_TRUE(driver.Sync());
  for (const char* name : {"T0", "T1", "T2", "T3"}) EXPECT_EQ(CountActions(driver, name), 0u) << name;

  // A real click on its body reaches the handler once, with code 0.
  const WindowGeometry t4 = Resting(0);
  x.Xdotool({"mousemove", "--sync", std::to_string(t4.x + 60), std::to_string(t4.y + 40)});
  x.Xdotool({"click", "1"});
  ASSERT_TRUE(driver.probe().WaitForLine(
      [](const Json::Value& l) { return l["event"] == "action" && l["name"] == "T4" && l["code"] == 0; }));
  EXPECT_TRUE(test_support::AwaitCondition([&] { return !Visible(x, "T4"); }));
  x.Xdotool({"click", "1"});  // the place is empty now
  ASSERT_TRUE(driver.Sync());
  EXPECT_EQ(CountActions(driver, "T4"), 1u);

  // A button of a toast with buttons: code 1.
  driver.Send("toast B 0 buttons");
  ASSERT_TRUE(RestsAt(x, "B", Resting(0)));
  x.Xdotool({"mousemove", "--sync", std::to_string(t4.x + kToastWidth - 45), std::to_string(t4.y + 20)});
  x.Xdotool({"click", "1"});
  ASSERT_TRUE(driver.probe().WaitForLine(
      [](const Json::Value& l) { return l["event"] == "action" && l["name"] == "B" && l["code"] == 1; }));

  // The keep time closes a toast with code 3; one without stays.
  driver.Send("toast Stays 0");
  driver.Send("toast Brief 0.5");
  ASSERT_TRUE(RestsAt(x, "Stays", Resting(0)));
  ASSERT_TRUE(RestsAt(x, "Brief", Resting(1)));
  ASSERT_TRUE(driver.probe().WaitForLine(
      [](const Json::Value& l) { return l["event"] == "action" && l["name"] == "Brief" && l["code"] == 3; }));
  EXPECT_TRUE(test_support::AwaitCondition([&] { return !Visible(x, "Brief"); }));
  ASSERT_TRUE(driver.Sync());
  EXPECT_EQ(CountActions(driver, "Brief"), 1u);
  EXPECT_TRUE(Visible(x, "Stays"));
  EXPECT_EQ(CountActions(driver, "Stays"), 0u);
}

}  // namespace
