// Controls in a real window: the progress bar's fill revealed from the left
// in proportion to its value, read from screenshot columns.
#include <gtest/gtest.h>

#include <string>

#include "test_support/json_line_process.h"
#include "test_support/x_display.h"

namespace {

constexpr test_support::Rgb kBack{0x40, 0x40, 0x40};
constexpr test_support::Rgb kFill{0x00, 0xC0, 0x60};

TEST(CRProgressBarWindowTest, FillShowsFromTheLeftInProportionToTheValue) {
  test_support::XDisplay x;
  test_support::JsonLineProcess driver({CRUI_DIALOG_DRIVER, "progress"});
  ASSERT_TRUE(driver.WaitForLine([](const Json::Value& l) { return l.isMember("shown"); })) << driver.StandardError();
  x.WaitForWindow("progress");

  // Bars 200 wide at 0, 0.25 and 1.0: the fill covers 0, 50 and 200 columns.
  const struct {
    const char* bar;
    int filled;
  } bars[] = {{"bar0", 0}, {"bar1", 50}, {"bar2", 200}};
  for (const auto& b : bars) {
    SCOPED_TRACE(b.bar);
    auto lines = driver.LinesWhere(test_support::MemberIs("view", b.bar));
    ASSERT_EQ(lines.size(), 1u);
    // Where the program put it (xdotool's place of a decorated window is
    // its frame's, not its inside's).
    const int left = lines[0]["screen_x"].asInt();
    const int mid = lines[0]["screen_y"].asInt() + lines[0]["height"].asInt() / 2;
    ASSERT_EQ(lines[0]["width"].asInt(), 200);
    // Waits for the window to paint, then reads every column at once.
    ASSERT_TRUE(x.WaitForPixel(left + 199, mid, b.filled == 200 ? kFill : kBack));
    const test_support::Image screen = x.Screenshot();
    for (int column = 0; column < 200; ++column) {
      const test_support::Rgb want = column < b.filled ? kFill : kBack;
      ASSERT_EQ(screen.Pixel(left + column, mid), want) << "column " << column;
    }
  }
}

}  // namespace
