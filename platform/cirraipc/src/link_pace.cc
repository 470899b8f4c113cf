/*
 * Turns what a round cost and read into the time until which its connection is not read again.
 */
#include "link_pace.h"

#include <algorithm>

namespace orbion_platform::cirraipc::internal {

PeerBudget::Terms LinkPace::Terms() { return {0.5, 0.01, 1.0 / (16u << 20)}; }

LinkPace::Clock::time_point LinkPace::AfterRound(double cpu_seconds, bool handed_over, std::size_t bytes,
                                                  Clock::time_point now) {
  budget_.Received(bytes > kLittleBytes ? bytes - kLittleBytes : 0);
  // A round of 100 us that handed messages over is charged 150 us, one of 400 us only 500.
  budget_.Charge(cpu_seconds + (handed_over ? std::min(cpu_seconds / 2, kMostHandOverSeconds) : 0), now);
  return std::min(budget_.RoomAt(now), now + kLongestWait);
}

}  // namespace orbion_platform::cirraipc::internal
