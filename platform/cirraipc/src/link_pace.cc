#include "link_pace.h"

#include <time.h>

#include <algorithm>

namespace orbion_platform::cirraipc::internal {

PeerBudget::Terms LinkPace::Terms() {
  PeerBudget::Terms terms;
  terms.burst = 0.02;
  terms.per_second = 0.01;
  terms.per_byte = 1.0 / (16u << 20);
  return terms;
}

LinkPace::Clock::time_point LinkPace::AfterRound(double cpu_seconds, bool handed_over, std::size_t bytes,
                                                  Clock::time_point now) {
  budget_.Received(bytes > kLittleBytes ? bytes - kLittleBytes : 0);
  budget_.Charge(cpu_seconds + (handed_over ? std::min(cpu_seconds / 2, kMostHandOverSeconds) : 0), now);
  return std::min(budget_.RoomAt(now), now + kLongestWait);
}

double ThreadCpuSeconds() {
  timespec spent{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent) != 0) return 0;
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

}  // namespace orbion_platform::cirraipc::internal
