#pragma once

// The calling thread's own processor time, for rules that weigh what a
// system call cost (socket_rules.h).

#include <time.h>

#include <chrono>

namespace orbion_mac::modules {

// Processor time of the calling thread, its time in the kernel included.
inline std::chrono::nanoseconds ThreadProcessorTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace orbion_mac::modules
