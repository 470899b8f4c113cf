/*
 * Turns running readings of processor time into charges on a PeerBudget. Each look stores its time
 * and reading, and the next Charge pays for the difference between them.
 */
#include "processor_budget.h"

#include <time.h>

namespace orbion_platform {

namespace {

std::chrono::nanoseconds ClockTime(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

ProcessorBudget::ProcessorBudget(PeerBudget::Terms terms, Clock::time_point now, std::chrono::nanoseconds processor)
    : budget_(terms, now), last_(now), last_processor_(processor) {}

void ProcessorBudget::Charge(std::size_t bytes, Clock::time_point now, std::chrono::nanoseconds processor) {
  budget_.ChargeFor(std::chrono::duration<double>(processor - last_processor_).count(), bytes, now - last_, now);
  // Moves the marks only after the charge has used the old ones; moved earlier, both differences
  // would be zero.
  Pass(now, processor);
}

void ProcessorBudget::Pass(Clock::time_point now, std::chrono::nanoseconds processor) {
  last_ = now;
  last_processor_ = processor;
}

std::chrono::nanoseconds ThreadProcessorTime() { return ClockTime(CLOCK_THREAD_CPUTIME_ID); }

std::chrono::nanoseconds ProcessProcessorTime() { return ClockTime(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace orbion_platform
