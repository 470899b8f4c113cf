#include "PumpHolds.h"

namespace cirra4orbion {

void PumpHolds::Due(Clock::time_point now) {
  // The last due pump did not fire: a hold began with it.
  if (due_ && !held_since_) held_since_ = due_;
  due_ = now;
}

void PumpHolds::Fired(Clock::time_point now) {
  if (held_since_) count_.Held(now - *held_since_);
  held_since_.reset();
  due_.reset();
}

orbion_platform::Holds PumpHolds::Read(Clock::time_point now) const {
  orbion_platform::Holds holds = count_.Read();
  if (const auto since = held_since_ ? held_since_ : due_) {
    ++holds.times;
    holds.total += now - *since;
  }
  return holds;
}

}  // namespace cirra4orbion
