#include "PumpBudget.h"

namespace cirra4orbion {

namespace {

constexpr double kBurstSeconds = 0.25;
constexpr double kShareOfACore = 0.018;
constexpr double kSecondsPerByte = 0.9 / (16 << 20);

}  // namespace

orbion_platform::PeerBudget::Terms PumpBudget::Terms() {
  return {kBurstSeconds, kShareOfACore, kSecondsPerByte};
}

PumpBudget::PumpBudget(Clock::time_point now, std::chrono::nanoseconds processor,
                       orbion_platform::PeerBudget::Terms terms)
    : budget_(terms, now, processor) {}

bool PumpBudget::Due(Clock::time_point now, std::chrono::nanoseconds processor) {
  // What the process spent since the last pump is its events' when it
  // fired any; their bytes pay what the time since did not.
  if (fired_) {
    budget_.Charge(bytes_, now, processor);
    fired_ = false;
    bytes_ = 0;
  } else {
    budget_.Pass(now, processor);
  }
  return budget_.HasRoom(now);
}

}  // namespace cirra4orbion
