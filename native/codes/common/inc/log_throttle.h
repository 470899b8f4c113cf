#pragma once

// Lines that a peer (or a failing service) can make the client write at
// will, kept to a rate the log can bear: the first few events of a kind are
// logged in full, the later ones only counted, with a count line at most
// once per interval and a last one when the owner ends (a connection, the
// program).
//
// A value type without a clock or a lock of its own: the caller passes the
// time and guards the object.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace common {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // Events may be of a few kinds (frames that do not parse, unknown
  // commands...), counted apart in one count line.
  static constexpr std::size_t kMaxKinds = 4;

  // What a count line tells.
  struct Tally {
    // Events left to this line (not logged in full, in no earlier line),
    // by kind.
    std::array<uint64_t, kMaxKinds> counted{};
    // Every event so far, those logged in full included.
    uint64_t total = 0;

    uint64_t Counted() const;
  };

  LogThrottle(uint32_t in_full, Clock::duration interval);

  // One event of `kind` (below kMaxKinds) at `now`. True while it is among
  // the first `in_full` events: the caller logs it as usual. Otherwise it
  // is only counted.
  bool Admit(Clock::time_point now, std::size_t kind = 0);

  // A count line, when one is due at `now`: events were counted since the
  // last line and the interval has passed since that line (or since the
  // last event logged in full). The tally then starts again.
  std::optional<Tally> TakeDue(Clock::time_point now);

  // At the end: what no line has told yet, if anything.
  std::optional<Tally> TakeRest();

  uint64_t total() const { return total_; }
  // Before this, TakeDue has nothing to give.
  Clock::time_point next_due() const { return last_line_ + interval_; }

 private:
  const uint32_t in_full_;
  const Clock::duration interval_;
  uint64_t total_ = 0;
  std::array<uint64_t, kMaxKinds> counted_{};
  bool any_counted_ = false;
  Clock::time_point last_line_{};
};

}  // namespace common
