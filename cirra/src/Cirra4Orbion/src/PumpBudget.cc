#include "PumpBudget.h"

#include <time.h>

namespace cirra4orbion {

namespace {

constexpr double kBurstSeconds = 0.25;
constexpr double kShareOfACore = 0.018;
constexpr double kSecondsPerByte = 0.9 / (16 << 20);

}  // namespace

std::chrono::nanoseconds ProcessProcessorTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

orbion_platform::PeerBudget::Terms PumpBudget::Terms() {
  orbion_platform::PeerBudget::Terms terms;
  terms.burst = kBurstSeconds * orbion_platform::kProcessorTimeFactor;
  terms.per_second = kShareOfACore * orbion_platform::kProcessorTimeFactor;
  terms.per_byte = kSecondsPerByte * orbion_platform::kProcessorTimeFactor;
  return terms;
}

PumpBudget::PumpBudget(Clock::time_point now) : budget_(Terms(), now), began_(now) {}

bool PumpBudget::Due(Clock::time_point now, std::chrono::nanoseconds processor) {
  if (fired_) {
    // The events' bytes pay what the time since did not: whichever pays
    // more, not both.
    budget_.ChargeFor(std::chrono::duration<double>(processor - began_processor_).count(), bytes_, now - began_, now);
    fired_ = false;
    bytes_ = 0;
  }
  if (!budget_.HasRoom(now)) return false;
  began_ = now;
  began_processor_ = processor;
  return true;
}

}  // namespace cirra4orbion
