#pragma once

// What reading one connection may cost before the link makes it wait: a
// budget (orbion_platform::PeerBudget) in seconds of processor time. After
// each round of reading the connection is charged what the round took of
// the I/O thread (the wake-up that led to it included, never what the loop
// did for others) and, when it handed messages over,
// the host thread's wake-up for them, taken to cost half what the round
// did (a wake-up and a call, without the reading), up to
// kMostHandOverSeconds (its clock is not the I/O thread's to read; the
// decoding of a large message is not the host's). The budget refills with
// the time, and with the bytes a round read beyond kLittleBytes: what
// large messages cost follows their bytes, what small ones cost follows
// the rounds (a wake-up costs the same for 8 bytes as for 16 KiB), so
// small packets earn nothing by their bytes. While it holds anything, the
// connection is read as soon as its bytes come: a request-answer peer, a
// status a second or any ordinary burst never waits, and a sparse drip
// wakes the loop once a packet. Only a peer that keeps sending faster than
// the budget refills empties it: its connection then waits until the debt
// is paid (kLongestWait at most at a time), and what came meanwhile is read
// in one round (each packet alone was a round and a hop). A value without a
// clock of its own; the engine's I/O thread only.

#include <chrono>
#include <cstddef>

#include "peer_budget.h"
#include "processor_budget.h"

namespace orbion_platform::cirraipc::internal {

// The most a round's hop to the host is charged.
inline constexpr double kMostHandOverSeconds = 100e-6;
// What a round reads without earning by its bytes: several times what its
// wake-up would earn (60 to 150 us, 1 to 3 KiB at a second for 16 MiB), so
// that small packets that keep coming are read many to a round.
inline constexpr std::size_t kLittleBytes = 16 * 1024;
// The longest a connection in debt waits at a time: one whose round cost
// far more than its bytes earn (a slow or instrumented build decoding a
// large stream) is read a round at a time at this pace until the debt is
// paid, not held for minutes; a small packet's round costs less than the
// rate refills in this time, so a flood of them is paced as by the budget.
inline constexpr std::chrono::milliseconds kLongestWait{40};

class LinkPace {
 public:
  using Clock = PeerBudget::Clock;

  // After a burst of half a second, a second of processor time for 16 MiB
  // read (the goal's rate for bytes) and 1% of a core: half the goal's 2%,
  // the rest left for what the host does with each message and for the
  // program's own work. A round and its hop cost 30 to 150 us: a peer that
  // asks and waits for each answer as fast as it goes has thousands of them
  // answered before it meets the bound (2,000 status reports, each decoded
  // and answered, take a quarter of a second), and 60 to 300 rounds a
  // second go on unpaced. In seconds of the normal build's processor time
  // (ProcessorTermsOfThisBuild scales them for an instrumented one).
  static PeerBudget::Terms Terms();

  explicit LinkPace(Clock::time_point now, PeerBudget::Terms terms = ProcessorTermsOfThisBuild(Terms()))
      : budget_(terms, now) {}

  // A round read `bytes` and took `cpu_seconds` of the I/O thread, handing
  // messages over or not. Until when the connection is not read again (at
  // or before `now`: it is read as soon as its bytes come).
  Clock::time_point AfterRound(double cpu_seconds, bool handed_over, std::size_t bytes, Clock::time_point now);

 private:
  PeerBudget budget_;
};

}  // namespace orbion_platform::cirraipc::internal
