#include "DisplayModeUtil.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "CRFormat.h"
#include "CRLog.h"

namespace DisplayModeUtil {
namespace {

namespace dm = orbion_platform::displaymodes;

constexpr int32_t kRatioWidths[] = {3, 4, 5, 16, 16};
constexpr int32_t kRatioHeights[] = {2, 3, 4, 9, 10};

bool IsKnownRatio(_DisplayAspectRatio ratio) { return ratio >= 1 && ratio <= 5; }

uint32_t Resolve(dm::IDisplayModes& modes, uint32_t display) {
  return display == 0 ? modes.MainDisplayID() : display;
}

int32_t ModeCount(dm::IDisplayModes& modes, uint32_t display) {
  int32_t count = -1;
  modes.GetNumberOfDisplayModes(display, &count);
  return count;
}

_DisplayMode Describe(dm::IDisplayModes& modes, uint32_t display, int32_t index) {
  _DisplayMode mode;
  std::memset(&mode, 0, sizeof(mode));
  modes.GetDisplayModeDescription(display, index, &mode);
  return mode;
}

// One scan of the mode list: every mode that `matches` is printed as a
// candidate and offered to `better` against the running best; the result
// is printed and logged, and its index returned (-1 when nothing matched).
int32_t Search(uint32_t display, const std::function<bool(const _DisplayMode&)>& matches,
               const std::function<bool(const _DisplayMode& candidate, const _DisplayMode& best)>& better) {
  auto modes = dm::SystemDisplayModes();
  display = Resolve(*modes, display);
  int32_t count = ModeCount(*modes, display);
  if (count < 1) return -1;
  _DisplayMode best;
  std::memset(&best, 0, sizeof(best));
  int32_t best_index = -1;
  for (int32_t i = 0; i < count; ++i) {
    _DisplayMode m = Describe(*modes, display, i);
    if (!matches(m)) continue;
    CR_LOG_CONSOLE(CRLog::kDebg, "%s", details::ListingLine("==== ", i, m).c_str());
    if (better(m, best)) {
      best = m;
      best_index = i;
    }
  }
  CR_LOG_INFO("%s", details::ListingLine(">>>> ", best_index, best).c_str());
  return best_index;
}

}  // namespace

bool GetAllDisplayResolution(uint32_t display) {
  auto modes = dm::SystemDisplayModes();
  display = Resolve(*modes, display);
  int32_t count = ModeCount(*modes, display);
  for (int32_t i = 0; i < count; ++i) {
    CR_LOG_CONSOLE(CRLog::kDebg, "%s", details::ListingLine("", i, Describe(*modes, display, i)).c_str());
  }
  return count > 0;
}

int32_t GetCurrentDisplayModeIndex(uint32_t display) {
  auto modes = dm::SystemDisplayModes();
  int32_t index = -1;
  modes->GetCurrentDisplayMode(Resolve(*modes, display), &index);
  return index;
}

bool GetCurrentDisplayMode(_DisplayMode* mode, uint32_t display) {
  int32_t index = GetCurrentDisplayModeIndex(display);
  if (index < 0) return false;
  return GetDisplayModeByIndex(mode, index, display);
}

bool GetDisplayModeByIndex(_DisplayMode* mode, int32_t index, uint32_t display) {
  auto modes = dm::SystemDisplayModes();
  display = Resolve(*modes, display);
  if (index < 0 || index >= ModeCount(*modes, display)) return false;
  *mode = Describe(*modes, display, index);
  CR_LOG_CONSOLE(CRLog::kDebg, "%s", details::ListingLine("++++ ", index, *mode).c_str());
  return true;
}

int32_t GetBestDisplayModeIndexOfResolution(uint32_t width, uint32_t height, uint32_t display) {
  return Search(
      display, [&](const _DisplayMode& m) { return m.width == width && m.height == height; },
      [](const _DisplayMode& m, const _DisplayMode& best) { return m.scale >= best.scale && m.depth > best.depth; });
}

int32_t GetBestDisplayModeIndexOfAspectRatio(_DisplayAspectRatio ratio, uint32_t display) {
  return Search(
      display,
      [&](const _DisplayMode& m) {
        return details::IsAspectRatio(ratio, static_cast<int32_t>(m.width), static_cast<int32_t>(m.height));
      },
      [](const _DisplayMode& m, const _DisplayMode& best) {
        return m.width >= best.width && m.scale >= best.scale && m.depth >= best.depth;
      });
}

int32_t GetBestDisplayModeIndexOfAspectRatioWithRefWidth(_DisplayAspectRatio ratio, uint32_t ref_width,
                                                         uint32_t display) {
  auto distance = [ref_width](const _DisplayMode& m) {
    return std::llabs(static_cast<int64_t>(m.width) - static_cast<int64_t>(ref_width));
  };
  return Search(
      display,
      [&](const _DisplayMode& m) {
        return details::IsAspectRatio(ratio, static_cast<int32_t>(m.width), static_cast<int32_t>(m.height));
      },
      [&](const _DisplayMode& m, const _DisplayMode& best) {
        // The empty best record has width 0, so its distance is the
        // reference width itself: a mode wider than twice it never wins.
        return distance(m) <= distance(best) && m.scale >= best.scale && m.depth >= best.depth;
      });
}

bool SetDisplayModeByIndex(int32_t index, uint32_t display, bool permanent) {
  auto modes = dm::SystemDisplayModes();
  display = Resolve(*modes, display);
  if (index < 0 || index >= ModeCount(*modes, display)) return false;
  int32_t result = modes->ConfigureDisplayMode(
      display, index, permanent ? dm::kConfigurePermanently : dm::kConfigureForAppOnly);
  // The platform's answer is the answer: a refused switch lets the caller
  // take its fallback instead of believing the screen changed.
  return result == 0;
}

bool IsCurrentDisplayModeOfAspectRatio(_DisplayAspectRatio ratio, uint32_t display) {
  _DisplayMode mode;
  if (!GetCurrentDisplayMode(&mode, display) || !IsKnownRatio(ratio)) return false;
  return details::IsAspectRatio(ratio, static_cast<int32_t>(mode.width), static_cast<int32_t>(mode.height));
}

bool ChangeToBestResolution(uint32_t width, uint32_t height, uint32_t display) {
  _DisplayMode current;
  if (!GetCurrentDisplayMode(&current, display)) return false;
  int32_t best = GetBestDisplayModeIndexOfResolution(width, height, display);
  if (best < 0) return false;
  return SetDisplayModeByIndex(best, display, false);
}

bool ChangeAspectRatioByCurrentDisplayMode(_DisplayAspectRatio ratio, uint32_t display) {
  _DisplayMode current;
  if (!GetCurrentDisplayMode(&current, display)) return false;
  int32_t best = GetBestDisplayModeIndexOfAspectRatioWithRefWidth(ratio, current.width, display);
  if (best < 0) return false;
  return SetDisplayModeByIndex(best, display, false);
}

namespace details {

bool IsAspectRatio(_DisplayAspectRatio ratio, int32_t width, int32_t height) {
  if (!IsKnownRatio(ratio)) return false;
  return width / kRatioWidths[ratio - 1] == height / kRatioHeights[ratio - 1];
}

std::string ListingLine(const char* marker, int32_t index, const _DisplayMode& mode) {
  return cr_internal::Format("DisplayModeUtil | %s%4d  [%4d x %4d,  %2d,  %.1f]\r\n", marker, index,
                             static_cast<int>(mode.width), static_cast<int>(mode.height),
                             static_cast<int>(mode.depth), static_cast<double>(mode.scale));
}

}  // namespace details
}  // namespace DisplayModeUtil
