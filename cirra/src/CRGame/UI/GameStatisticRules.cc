#include "UI/GameStatisticRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "UI/GameInputRules.h"

namespace crgame {

StatisticTexts StatisticTextsOf(int64_t rtt, int64_t bitrate) {
  StatisticTexts texts;
  // std::llround rounds halves away from zero; the cap also keeps a huge
  // value from overflowing.
  const double half = std::min(static_cast<double>(rtt) * 0.5, 999.0);
  texts.rtt = std::min<int64_t>(std::llround(half), 999);
  texts.colour = texts.rtt <= 20 ? RttColour::kWhite : texts.rtt <= 50 ? RttColour::kOrange : RttColour::kRed;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%-3lld", static_cast<long long>(texts.rtt));
  texts.rttText = buffer;
  const float megabits = static_cast<float>(bitrate) / 1000 / 1000;
  if (megabits < 100) {
    std::snprintf(buffer, sizeof buffer, "%-2.1f", static_cast<double>(megabits));
  } else {
    std::snprintf(buffer, sizeof buffer, "%-3lld", static_cast<long long>(megabits));
  }
  texts.bitrateText = buffer;
  return texts;
}

WarningBoxState NextWarningBox(const WarningBoxState& box, int64_t rtt, double now) {
  if (rtt >= 101) return {true, now};
  if (box.visible && now - box.shownAt > 2) return {false, box.shownAt};
  return box;
}

std::string DebugStatisticLine(int64_t capture, int64_t encode, int64_t cache0, int64_t cache1, int64_t decode,
                               int64_t render, int64_t fps) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "Cap:%-3lld Enc:%-3lld Cache0:%-3lld Cache1:%-3lld Dec:%-3lld Render:%-3lld FPS:%-3lld",
                static_cast<long long>(capture), static_cast<long long>(encode), static_cast<long long>(cache0),
                static_cast<long long>(cache1), static_cast<long long>(decode), static_cast<long long>(render),
                static_cast<long long>(fps));
  return buffer;
}

bool IsDebugLineToggle(uint16_t keyCode, uint64_t flags) {
  return keyCode == 2 && (flags & kFlagShift) != 0 && (flags & kFlagCommand) != 0;
}

}  // namespace crgame
