#pragma once

// What the streaming library's events may cost the program. Each pump hands
// the program what the library queued (thousands of small notices at most),
// and what the program then does for them (posts, deliveries on the main
// thread, relays to the game program) is work a client can ask for at will.
// So the events have a budget (platform/budget's ProcessorBudget): it starts
// full with a burst and refills at a small share of a core, or with the
// events' bytes, whichever pays more; each pump that fired events is
// charged with what the whole process spent from its start to the next
// pump's (its handling, the library's reading and the relay included).
// Only an empty budget makes a pump wait, and only until it has refilled;
// the library holds the events meanwhile (its control events ahead of the
// client's notices), and its socket the client. Ordinary traffic, a few
// events a pump, never comes near it.

#include <chrono>
#include <cstddef>

#include "processor_budget.h"

namespace cirra4orbion {

class PumpBudget {
 public:
  using Clock = orbion_platform::ProcessorBudget::Clock;

  // Its terms: a quarter of a second of processor time at once, then 1.8%
  // of a core, or 0.9 s per 16 MiB of the events' bytes, whichever is
  // more. Below the program's goal (1 s per 16 MiB or 2% of a core beyond
  // a burst of a second): the process spends a little beside its pumps,
  // and a busy machine makes work dearer. The normal build's: an
  // instrumented one pays them as ProcessorTermsOfThisBuild scales them.
  static orbion_platform::PeerBudget::Terms Terms();

  PumpBudget(Clock::time_point now, std::chrono::nanoseconds processor,
             orbion_platform::PeerBudget::Terms terms = orbion_platform::ProcessorTermsOfThisBuild(Terms()));

  // Whether the pump due at `now` fires, the process having spent
  // `processor` so far: what it spent since the last pump began is charged
  // first when that pump fired events. False while the budget is empty.
  bool Due(Clock::time_point now, std::chrono::nanoseconds processor);
  // The pump fired an event with `bytes` of a peer's payload.
  void Fired(std::size_t bytes) {
    fired_ = true;
    bytes_ += bytes;
  }

 private:
  orbion_platform::ProcessorBudget budget_;
  bool fired_ = false;     // by the last pump
  std::size_t bytes_ = 0;  // of the events it fired
};

}  // namespace cirra4orbion
