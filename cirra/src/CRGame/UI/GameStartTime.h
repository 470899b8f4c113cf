#pragma once

// The game's start time as the game-information cache keeps it:
// "YYY-MM-dd-HH-mm-ss", whose year is the week-based year (of the ISO
// week the day falls in), at least three digits: 2025-12-29 is in the first
// week of 2026 and reads "2026-12-29-...", as the pattern has it.

#include <QDateTime>

#include <string>

namespace crgame {

std::string GameStartTimeText(const QDateTime& local);

}  // namespace crgame
