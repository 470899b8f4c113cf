#include "PumpPace.h"

#include <time.h>

namespace cirra4orbion {

namespace {

// Processor time of the whole process, every thread and the kernel's work
// for it included: the library's socket thread and the relay to the game
// program are part of what a flood costs.
std::chrono::nanoseconds ProcessProcessorTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

bool NextPumpWaits(const PumpSpend& spend) {
  if (spend.events < kFloodEvents || spend.elapsed >= kLongestWait) return false;
  const double spent = std::chrono::duration<double>(spend.processor).count();
  const double paid_by_bytes = static_cast<double>(spend.bytes) * kSecondsPerByte;
  const double paid_by_time = std::chrono::duration<double>(spend.elapsed).count() * kShareOfACore;
  return spent > paid_by_bytes && spent > paid_by_time;
}

bool PumpPace::Waits() const {
  PumpSpend now = spend_;
  now.processor = ProcessProcessorTime() - began_processor_;
  now.elapsed = std::chrono::steady_clock::now() - began_;
  return NextPumpWaits(now);
}

void PumpPace::Began() {
  spend_ = PumpSpend{};
  began_processor_ = ProcessProcessorTime();
  began_ = std::chrono::steady_clock::now();
}

}  // namespace cirra4orbion
