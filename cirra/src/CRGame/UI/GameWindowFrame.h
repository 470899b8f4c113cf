#pragma once

// The game window's size and place as rules: its first size on a screen,
// and the saved frame kept in the program's own user defaults under
// "NSWindow Frame <autosave name>".
//
// A saved frame is eight whole numbers: the window's content rectangle (x,
// y, width, height) and the available area of its screen (x, y, width,
// height), top-left origin as X11 counts, separated by spaces.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crgame {

struct WindowRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The height kept free for a title bar when a video size is tried on a
// screen.
inline constexpr int32_t kTitleBarAllowance = 20;
// Sides beyond any screen: a saved frame with larger sides is not used.
inline constexpr int32_t kMaxWindowSide = 16384;

// The first of `sizes` (width, height) that fits the screen's available
// area strictly, with the title bar's allowance under its height; nothing
// when none fits.
std::optional<std::array<int32_t, 2>> FirstWindowSize(int32_t availableWidth, int32_t availableHeight,
                                                      const std::vector<std::array<int32_t, 2>>& sizes);

// The user-defaults key of a window's saved frame.
std::string SavedFrameKey(const std::string& autosaveName);
std::string DescribeSavedFrame(const WindowRect& window, const WindowRect& screen);
// The window's rectangle from a saved frame; nothing when the text is not
// eight whole numbers or the window's sides are not in 1..kMaxWindowSide.
std::optional<WindowRect> ParseSavedFrame(const std::string& text);

}  // namespace crgame
