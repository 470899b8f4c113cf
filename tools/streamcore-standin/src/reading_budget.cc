#include "reading_budget.h"

#include <time.h>

namespace streamcore_standin {

orbion_platform::PeerBudget::Terms ReadingBudget::Terms() {
  orbion_platform::PeerBudget::Terms terms;
  terms.burst = 0.02 * orbion_platform::kProcessorTimeFactor;
  terms.per_second = 0.005 * orbion_platform::kProcessorTimeFactor;
  terms.per_byte = 0.5 / (16 << 20) * orbion_platform::kProcessorTimeFactor;
  return terms;
}

ReadingBudget::ReadingBudget(Clock::time_point now, std::chrono::nanoseconds processor)
    : budget_(Terms(), now), last_(now), last_processor_(processor) {}

void ReadingBudget::Read(std::size_t bytes, Clock::time_point now, std::chrono::nanoseconds processor) {
  budget_.ChargeFor(std::chrono::duration<double>(processor - last_processor_).count(), bytes, now - last_, now);
  last_ = now;
  last_processor_ = processor;
}

std::chrono::nanoseconds ThreadProcessorTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace streamcore_standin
