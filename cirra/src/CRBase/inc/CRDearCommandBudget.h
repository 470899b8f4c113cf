#pragma once

// How many dear commands (a start, a schedule, a play, a launch: each
// starts work far dearer than its message) a peer may have carried out: a few at once,
// then one more for every period that passes and for every so many bytes
// the link received, never more than the few at once. A rule without
// effects: the caller tells the time and the bytes.

#include <chrono>
#include <cstddef>

class CRDearCommandBudget {
 public:
  using Clock = std::chrono::steady_clock;

  struct Terms {
    double most = 4;                                      // held at most, and at the start
    Clock::duration per_credit = std::chrono::seconds(10);  // one more for each
    std::size_t bytes_per_credit = 1u << 20;              // and one more for each
  };

  CRDearCommandBudget(Terms terms, Clock::time_point now) : terms_(terms), credits_(terms.most), at_(now) {}

  // The link received `bytes` more; true when that gave a whole credit
  // where there was none.
  bool received(std::size_t bytes);
  // Takes a command's credit when there is one.
  bool take(Clock::time_point now);
  // When the time alone gives the next credit (now when there is one).
  Clock::time_point nextCreditAt(Clock::time_point now);

 private:
  // The credits the time since the last look gave.
  void accrue(Clock::time_point now);

  const Terms terms_;
  double credits_;
  Clock::time_point at_;
};

