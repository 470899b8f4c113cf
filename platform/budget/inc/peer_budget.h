#pragma once

// What a peer may cost before it waits: a token bucket. It starts full with
// a burst, refills at a steady rate and with the bytes the peer sent, never
// beyond the burst, and makes the peer wait only while it is empty, and
// only until it has refilled. Ordinary traffic (a request-answer peer, a
// person's pace, an ordinary burst) never empties it; a sustained flood
// does, and is then paced to the rate.
//
// The unit is the caller's (seconds of processor time, commands, bytes of
// log). A value type without a clock or a lock: the caller passes the time
// and guards the object.

#include <chrono>
#include <cstddef>

namespace orbion_platform {

// How much more processor time the same work takes in this build: a
// sanitizer's build does it at several times the time (a flood of small
// frames 12 to 20 times, a round trip 3 to 6 times, the kernel's share
// unchanged). A budget of processor time is for the work, not the time:
// its terms scale by this, so that it paces the same streams at about the
// same points.
#if defined(ORBION_THREAD_SANITIZER)
inline constexpr double kProcessorTimeFactor = 12;
#elif defined(ORBION_ADDRESS_SANITIZER)
inline constexpr double kProcessorTimeFactor = 15;
#else
inline constexpr double kProcessorTimeFactor = 1;
#endif

class PeerBudget {
 public:
  using Clock = std::chrono::steady_clock;

  struct Terms {
    double burst = 1;       // held at most, and at the start
    double per_second = 0;  // refilled each second
    double per_byte = 0;    // refilled for each byte the peer sent
  };

  PeerBudget(Terms terms, Clock::time_point now);

  // The peer sent `bytes`: they pay for what they cost.
  void Received(std::size_t bytes);
  // The peer sent `bytes` over `over`, where what it may cost is the
  // time's rate or its bytes' worth, whichever is more, not both: the
  // bytes refill only what they are worth beyond what the time did.
  void ReceivedOver(std::size_t bytes, Clock::duration over);

  // What the peer's work over `over` until `now` cost (known after it),
  // the peer having sent `bytes` in that while, where the goal allows the
  // time's rate or the bytes' worth, whichever is more: the time's refill
  // first, then the bytes' beyond it (ReceivedOver), then the charge.
  void ChargeFor(double cost, std::size_t bytes, Clock::duration over, Clock::time_point now);

  // Takes `cost` when the budget holds it; otherwise takes nothing. For a
  // cost known before the work (a command carried out or not).
  bool TryTake(double cost, Clock::time_point now);

  // Charges what the peer cost, known only after the work (the processor
  // time a read took). It may leave the budget in debt, which the peer then
  // waits out.
  void Charge(double cost, Clock::time_point now);

  // True while the peer owes nothing: it may go on at once.
  bool HasRoom(Clock::time_point now) { return Level(now) > 0; }

  // When the budget holds `cost` (now when it already does), by the time
  // alone; never, for a budget that does not refill with the time, unless
  // it already holds it.
  Clock::time_point ReadyAt(double cost, Clock::time_point now);

  // When the peer owes nothing again (now when it already does not).
  Clock::time_point RoomAt(Clock::time_point now);

  // What the budget holds at `now` (below zero: what the peer owes).
  double Level(Clock::time_point now);

  const Terms& terms() const { return terms_; }

 private:
  void Refill(Clock::time_point now);
  Clock::time_point When(double level, Clock::time_point now);

  Terms terms_;
  double level_;
  Clock::time_point at_;
};

// Terms in seconds of processor time, as this build pays them.
constexpr PeerBudget::Terms ProcessorTermsOfThisBuild(PeerBudget::Terms terms) {
  return {terms.burst * kProcessorTimeFactor, terms.per_second * kProcessorTimeFactor,
          terms.per_byte * kProcessorTimeFactor};
}

}  // namespace orbion_platform
