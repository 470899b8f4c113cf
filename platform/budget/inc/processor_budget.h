#pragma once

// A budget of processor time (PeerBudget) charged with what a peer's work
// spent since the last look: the caller passes the processor time spent so
// far (a thread's or the process's) and the bytes the peer sent meanwhile,
// which pay what the time did not (the goal allows the time's rate or the
// bytes' worth, whichever is more). A look that charges nothing starts the
// next spend there (the time since was not the peer's).
//
// A value without a lock of its own, as PeerBudget.

#include <chrono>
#include <cstddef>

#include "peer_budget.h"

namespace orbion_platform {

class ProcessorBudget {
 public:
  using Clock = PeerBudget::Clock;

  ProcessorBudget(PeerBudget::Terms terms, Clock::time_point now, std::chrono::nanoseconds processor);

  // Charges what was spent since the last look, `bytes` having been sent
  // meanwhile.
  void Charge(std::size_t bytes, Clock::time_point now, std::chrono::nanoseconds processor);
  // Looks without charging.
  void Pass(Clock::time_point now, std::chrono::nanoseconds processor);

  bool HasRoom(Clock::time_point now) { return budget_.HasRoom(now); }
  Clock::time_point RoomAt(Clock::time_point now) { return budget_.RoomAt(now); }
  double Level(Clock::time_point now) { return budget_.Level(now); }

 private:
  PeerBudget budget_;
  Clock::time_point last_;
  std::chrono::nanoseconds last_processor_;
};

// Processor time spent so far by the calling thread, and by the whole
// process (every thread, and the kernel's work for it).
std::chrono::nanoseconds ThreadProcessorTime();
std::chrono::nanoseconds ProcessProcessorTime();

}  // namespace orbion_platform
