// The game window's first size and its saved frame, from tables.

#include <gtest/gtest.h>

#include "CRDeviceInfo.h"
#include "UI/GameWindowFrame.h"

namespace {

using crgame::WindowRect;

// Both comparisons are strict and the height has 20 added first: 1361x789 takes 1360x768 because
// 1360 < 1361 and 788 < 789, while one pixel less in width falls through to 1280x720.
TEST(GameWindowFrame, TheFirstSizeIsTheFirstVideoSizeThatFitsStrictlyWithRoomForATitleBar) {
  struct Case {
    int32_t width, height;
    // Empty when not even the smallest size fits, as at 801x500, where 480 + 20 equals the height.
    std::optional<std::array<int32_t, 2>> size;
  };
  const Case cases[] = {
      {1440, 877, std::array<int32_t, 2>{1360, 768}},
      {1921, 1101, std::array<int32_t, 2>{1920, 1080}},
      {1920, 1200, std::array<int32_t, 2>{1360, 768}},   // as wide as the first: too narrow
      {2560, 1100, std::array<int32_t, 2>{1360, 768}},   // 1080 + 20 is not below 1100
      {1361, 789, std::array<int32_t, 2>{1360, 768}},
      {1360, 789, std::array<int32_t, 2>{1280, 720}},
      {1280, 800, std::array<int32_t, 2>{800, 480}},
      {801, 501, std::array<int32_t, 2>{800, 480}},
      {801, 500, std::nullopt},
      {0, 0, std::nullopt},  // no screen
  };
  // The expected sizes rest on this list's contents and order, since the first fit wins; changing
  // the list means reworking the table.
  const auto& sizes = CRDeviceInfo::currentDeviceInfo().supportFrameArray();
  for (const auto& c : cases) {
    EXPECT_EQ(crgame::FirstWindowSize(c.width, c.height, sizes), c.size) << c.width << "x" << c.height;
  }
}

TEST(GameWindowFrame, ASavedFrameReadsBackAndABrokenOneIsNotUsed) {
  EXPECT_EQ(crgame::SavedFrameKey("GameWindow"), "NSWindow Frame GameWindow");
  const WindowRect window{-40, 30, 1360, 768};
  // The text holds eight integers, the window's x, y, width and height and then the screen's;
  // parsing returns just the window's four.
  const std::string text = crgame::DescribeSavedFrame(window, {0, 0, 1920, 1200});
  EXPECT_EQ(text, "-40 30 1360 768 0 0 1920 1200");
  EXPECT_EQ(crgame::ParseSavedFrame(text), window);
  EXPECT_EQ(crgame::ParseSavedFrame("  10 20 300 400 0 0 800 600\n"), (WindowRect{10, 20, 300, 400}));
  // Wrong counts, a zero or negative size, a width of 16385, non-integers and overflowing numbers
  // each reject the whole text.
  for (const char* broken : {"", "10 20 300 400", "10 20 300 400 0 0 800", "10 20 300 400 0 0 800 600 9",
                             "10 20 0 400 0 0 800 600", "10 20 300 -1 0 0 800 600", "10 20 16385 400 0 0 800 600",
                             "a 20 300 400 0 0 800 600", "10 20 300.5 400 0 0 800 600",
                             "99999999999999999999 20 300 400 0 0 800 600"}) {
    EXPECT_FALSE(crgame::ParseSavedFrame(broken).has_value()) << broken;
  }
}

}  // namespace
