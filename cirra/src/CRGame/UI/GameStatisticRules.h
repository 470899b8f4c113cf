#pragma once

// What the overlay shows of the game's statistics, as rules: the
// round-trip and bit-rate texts, the round-trip colour, when the warning
// box shows, the debug line, and the key that toggles that line.

#include <cstdint>
#include <string>
#include <vector>

namespace crgame {

enum class RttColour { kWhite, kOrange, kRed };

struct StatisticTexts {
  int64_t rtt = 0;  // shown value: half the round trip, rounded, at most 999
  RttColour colour = RttColour::kWhite;
  std::string rttText;
  std::string bitrateText;
  bool operator==(const StatisticTexts&) const = default;
};

// From the statistics' "rtt" (ms) and "bitrate" (bits per second).
StatisticTexts StatisticTextsOf(int64_t rtt, int64_t bitrate);

// The warning box after an update with the shown round-trip value `rtt`:
// shown from 101 on (and `shownAt` becomes `now`); else it stays until
// more than 2 seconds have passed since `shownAt`.
struct WarningBoxState {
  bool visible = false;
  double shownAt = 0;  // seconds
  bool operator==(const WarningBoxState&) const = default;
};
WarningBoxState NextWarningBox(const WarningBoxState& box, int64_t rtt, double now);

// The debug line's format, the English text that is also its translation
// key.
inline constexpr char kDebugStatisticFormat[] =
    "Cap:%-3ld Enc:%-3ld Cache0:%-3ld Cache1:%-3ld Dec:%-3ld Render:%-3ld FPS:%-3ld";

// `format` (the debug line's, as translated) filled with the seven values.
std::string DebugStatisticLine(const std::string& format, int64_t capture, int64_t encode, int64_t cache0,
                               int64_t cache1, int64_t decode, int64_t render, int64_t fps);

// Fills the integer conversions of a printf-style format ("%d", "%ld",
// "%-3ld", "%5d"; "%%" is a percent sign) with `values` in order, without
// handing the format to printf: a translated format can then hold nothing
// that reads memory. Other conversions, and conversions beyond the values,
// stay as written; a width is at most 64.
std::string FillIntegerFormat(const std::string& format, const std::vector<int64_t>& values);

// Shift+Command+D (key code 2).
bool IsDebugLineToggle(uint16_t keyCode, uint64_t flags);

}  // namespace crgame
