#pragma once

// What the overlay shows of the game's statistics, as rules: the
// round-trip and bit-rate texts, the round-trip colour, when the warning
// box shows, the debug line, and the key that toggles that line.

#include <cstdint>
#include <string>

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

std::string DebugStatisticLine(int64_t capture, int64_t encode, int64_t cache0, int64_t cache1, int64_t decode,
                               int64_t render, int64_t fps);

// Shift+Command+D (key code 2).
bool IsDebugLineToggle(uint16_t keyCode, uint64_t flags);

}  // namespace crgame
