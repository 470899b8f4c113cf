#pragma once

// How often the pump kept the streaming library's events waiting, and for
// how long: a hold is a stretch from a pump that was due and did not fire
// the library's events to the next one that did. The pump fires whatever
// the library holds each time it is due (the library bounds what one pump
// hands over), so an ordinary program never holds; the count shows it, and
// would show any wait put between a due pump and its firing, whatever its
// reason. (Once the program asked to quit, no pump is due.) Told at the
// program's end (StreamcoreManager::finalizeSdk) under kPlace.
//
// On the pumping thread; the count may be read from any (HoldCount).

#include <chrono>
#include <optional>

#include "hold_count.h"

namespace cirra4orbion {

class PumpHolds {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr char kPlace[] = "[StreamcoreManager]pump";

  // A pump is due at `now`.
  void Due(Clock::time_point now);
  // The due pump fired the library's events at `now`.
  void Fired(Clock::time_point now);
  // The count, with a hold still open at `now` (the program ends) as one.
  orbion_platform::Holds Read(Clock::time_point now) const;

 private:
  orbion_platform::HoldCount count_;
  std::optional<Clock::time_point> due_;          // a due pump that has not fired yet
  std::optional<Clock::time_point> held_since_;  // the first of the due pumps that did not fire
};

}  // namespace cirra4orbion
