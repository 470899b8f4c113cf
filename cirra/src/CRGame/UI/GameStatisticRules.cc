/*
 * Turns raw statistics into the overlay's texts, colour and warning state. Nothing is kept between
 * calls: the warning box's state is passed in and the next one returned. The debug line goes
 * through a small formatter that takes its values from left to right.
 */
#include "UI/GameStatisticRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "UI/GameInputRules.h"

namespace crgame {

StatisticTexts StatisticTextsOf(int64_t rtt, int64_t bitrate) {
  StatisticTexts texts;
  // std::llround rounds halves away from zero; the cap also keeps a huge
  // value from overflowing.
  const double half = std::min(static_cast<double>(rtt) * 0.5, 999.0);
  // 41 ms halves to 20.5 and rounds to 21, so it is orange; 40 ms gives 20 and stays white.
  texts.rtt = std::min<int64_t>(std::llround(half), 999);
  texts.colour = texts.rtt <= 20 ? RttColour::kWhite : texts.rtt <= 50 ? RttColour::kOrange : RttColour::kRed;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%-3lld", static_cast<long long>(texts.rtt));
  texts.rttText = buffer;
  const float megabits = static_cast<float>(bitrate) / 1000 / 1000;
  if (megabits < 100) {
    std::snprintf(buffer, sizeof buffer, "%-2.1f", static_cast<double>(megabits));
  } else {
    // The fraction is cut, not rounded: 150,900,000 bits per second reads 150.
    std::snprintf(buffer, sizeof buffer, "%-3lld", static_cast<long long>(megabits));
  }
  texts.bitrateText = buffer;
  return texts;
}

WarningBoxState NextWarningBox(const WarningBoxState& box, int64_t rtt, double now) {
  // With the halved value, a 201 ms round trip (100.5, rounded to 101) is the first to show the
  // box. Each further high value restarts the two seconds.
  if (rtt >= 101) return {true, now};
  if (box.visible && now - box.shownAt > 2) return {false, box.shownAt};
  return box;
}

std::string DebugStatisticLine(const std::string& format, int64_t capture, int64_t encode, int64_t cache0,
                               int64_t cache1, int64_t decode, int64_t render, int64_t fps) {
  return FillIntegerFormat(format, {capture, encode, cache0, cache1, decode, render, fps});
}

std::string FillIntegerFormat(const std::string& format, const std::vector<int64_t>& values) {
  constexpr size_t kMaxWidth = 64;
  std::string text;
  size_t next = 0;
  for (size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') {
      text += format[at];
      continue;
    }
    if (at + 1 < format.size() && format[at + 1] == '%') {
      text += '%';
      ++at;
      continue;
    }
    size_t end = at + 1;
    const bool left = end < format.size() && format[end] == '-';
    if (left) ++end;
    size_t width = 0;
    while (end < format.size() && std::isdigit(static_cast<unsigned char>(format[end])) != 0) {
      // Capped at every digit, so a long run cannot overflow: 999 goes 9, 64, 64.
      width = std::min(kMaxWidth, width * 10 + static_cast<size_t>(format[end] - '0'));
      ++end;
    }
    while (end < format.size() && format[end] == 'l') ++end;
    if (end >= format.size() || format[end] != 'd' || next >= values.size()) {
      // No value is used up, and the next rounds read on from the character after the percent
      // sign.
      text += '%';  // not one of ours: as written
      continue;
    }
    const std::string number = std::to_string(values[next++]);
    const std::string padding(width > number.size() ? width - number.size() : 0, ' ');
    text += left ? number + padding : padding + number;
    // The loop's own step then moves past the d.
    at = end;
  }
  return text;
}

bool IsDebugLineToggle(uint16_t keyCode, uint64_t flags) {
  return keyCode == 2 && (flags & kFlagShift) != 0 && (flags & kFlagCommand) != 0;
}

}  // namespace crgame
