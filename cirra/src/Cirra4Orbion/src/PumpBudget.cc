#include "PumpBudget.h"

#include <time.h>

namespace cirra4orbion {

namespace {

constexpr double kBurstSeconds = 0.25;
constexpr double kShareOfACore = 0.018;
constexpr double kSecondsPerByte = 0.9 / (16 << 20);

#if defined(ORBION_THREAD_SANITIZER) || defined(ORBION_ADDRESS_SANITIZER)
// A sanitizer's build does the same work at five to fifteen times the
// processor time: its budget pays for the same work, not the same time.
constexpr double kWorkCostFactor = 10;
#else
constexpr double kWorkCostFactor = 1;
#endif

}  // namespace

std::chrono::nanoseconds ProcessProcessorTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

orbion_platform::PeerBudget::Terms PumpBudget::Terms() {
  orbion_platform::PeerBudget::Terms terms;
  terms.burst = kBurstSeconds * kWorkCostFactor;
  terms.per_second = kShareOfACore * kWorkCostFactor;
  terms.per_byte = kSecondsPerByte * kWorkCostFactor;
  return terms;
}

PumpBudget::PumpBudget(Clock::time_point now) : budget_(Terms(), now), began_(now) {}

bool PumpBudget::Due(Clock::time_point now, std::chrono::nanoseconds processor) {
  if (fired_) {
    budget_.Level(now);  // the time's refill first
    // The events' bytes pay what the time since did not: whichever pays
    // more, not both.
    budget_.ReceivedOver(bytes_, now - began_);
    budget_.Charge(std::chrono::duration<double>(processor - began_processor_).count(), now);
    fired_ = false;
    bytes_ = 0;
  }
  if (!budget_.HasRoom(now)) return false;
  began_ = now;
  began_processor_ = processor;
  return true;
}

}  // namespace cirra4orbion
