#pragma once

// What reading one connection may cost before the link makes it wait: a
// budget (orbion_platform::PeerBudget) in seconds of processor time. After
// each round of reading the connection is charged what the round took of
// the I/O thread (its wake-up included) and, when it handed messages over,
// the host thread's wake-up for them, taken to cost what the round did, up
// to kMostHandOverSeconds (its clock is not the I/O thread's to read; the
// decoding of a large message is not the host's); the budget refills with
// the time and with the bytes read. While it holds anything, the
// connection is read as soon as its bytes come: a request-answer peer, a
// status a second or any ordinary burst never waits, and a sparse drip
// wakes the loop once a packet. Only a peer that keeps sending faster than
// the budget refills empties it: its connection then waits until the debt
// is paid, and what came meanwhile is read in one round (each packet alone
// was a round and a hop). A value without a clock of its own; the engine's
// I/O thread only.

#include <chrono>
#include <cstddef>

#include "peer_budget.h"

namespace orbion_platform::cirraipc::internal {

// The most a round's hop to the host is charged.
inline constexpr double kMostHandOverSeconds = 200e-6;

class LinkPace {
 public:
  using Clock = PeerBudget::Clock;

  // A second of processor time for 32 MiB read, or 1% of a core, after a
  // burst of 20 ms: half the goal's rate (1 s for 16 MiB or 2% of a core),
  // the other half left for what the host does with each message.
  static PeerBudget::Terms Terms();

  explicit LinkPace(Clock::time_point now, PeerBudget::Terms terms = Terms()) : budget_(terms, now) {}

  // A round read `bytes` and took `cpu_seconds` of the I/O thread, handing
  // messages over or not. Until when the connection is not read again (at
  // or before `now`: it is read as soon as its bytes come).
  Clock::time_point AfterRound(double cpu_seconds, bool handed_over, std::size_t bytes, Clock::time_point now);

 private:
  PeerBudget budget_;
};

// The processor time the calling thread has taken, in seconds.
double ThreadCpuSeconds();

}  // namespace orbion_platform::cirraipc::internal
