/*
 * Picks a first window size, and turns a window's frame into one line of text and back. Nothing
 * here keeps state. The reader insists on all eight numbers the writer puts out, but returns only
 * the first four.
 */
#include "UI/GameWindowFrame.h"

#include <sstream>

namespace crgame {

std::optional<std::array<int32_t, 2>> FirstWindowSize(int32_t availableWidth, int32_t availableHeight,
                                                      const std::vector<std::array<int32_t, 2>>& sizes) {
  for (const auto& size : sizes) {
    // The list's order decides. With 1920x1080 available, 1920x1080 fails (1920 > 1920 is false),
    // while 1600x900 passes because 1080 > 920.
    if (availableWidth > size[0] && availableHeight > size[1] + kTitleBarAllowance) return size;
  }
  return std::nullopt;
}

std::string SavedFrameKey(const std::string& autosaveName) { return "NSWindow Frame " + autosaveName; }

std::string DescribeSavedFrame(const WindowRect& window, const WindowRect& screen) {
  std::ostringstream out;
  out << window.x << ' ' << window.y << ' ' << window.width << ' ' << window.height << ' ' << screen.x << ' '
      << screen.y << ' ' << screen.width << ' ' << screen.height;
  return out.str();
}

std::optional<WindowRect> ParseSavedFrame(const std::string& text) {
  std::istringstream in(text);
  std::array<long long, 8> numbers{};
  for (auto& number : numbers) {
    if (!(in >> number)) return std::nullopt;
  }
  in >> std::ws;
  if (!in.eof()) return std::nullopt;
  for (auto number : numbers) {
    // Both signs are allowed, since a screen left of the origin gives a negative x. The bound of
    // 65536 keeps the casts below within int32_t.
    if (number < -kMaxWindowSide * 4LL || number > kMaxWindowSide * 4LL) return std::nullopt;
  }
  WindowRect window{static_cast<int32_t>(numbers[0]), static_cast<int32_t>(numbers[1]),
                    static_cast<int32_t>(numbers[2]), static_cast<int32_t>(numbers[3])};
  if (window.width < 1 || window.height < 1 || window.width > kMaxWindowSide || window.height > kMaxWindowSide) {
    return std::nullopt;
  }
  return window;
}

}  // namespace crgame
