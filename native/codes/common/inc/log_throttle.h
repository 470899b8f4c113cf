#pragma once

// A family of lines that a peer (or a failing service) can make the client
// write at will, held to its budget of log bytes
// (orbion_platform::LineBudget: 32 KiB at once, then 1 MiB an hour): its
// lines are written while the budget holds anything, then only counted,
// and the count of those held back is told before the family's next line
// written, when a count is due (TellDue, from a timer or the owner's next
// look) and when the owner ends (TellRest). What a line costs is what this
// thread hands the log while it is written (log_detail::LineMeter). Any
// thread; the lines are written without its lock.

#include <cstddef>
#include <mutex>
#include <optional>

#include "line_budget.h"
#include "log_utils.h"

namespace common {

class LogThrottle {
 public:
  using Clock = orbion_platform::LineBudget::Clock;
  using Tally = orbion_platform::LineBudget::Tally;

  LogThrottle();
  explicit LogThrottle(orbion_platform::LineBudget::Terms terms);

  // A line (or the lines of one event) of `kind`: while the budget holds
  // anything, `tell` logs the count of those held back before it (when
  // there are any), then `write` logs it, and what they took is charged.
  // Otherwise it is only counted. True when it was written.
  template <typename Write, typename Tell>
  bool Log(std::size_t kind, const Write& write, const Tell& tell) {
    const Clock::time_point now = orbion_platform::LineBudget::Now();
    std::optional<Tally> held;
    if (!Admit(now, kind, &held)) return false;
    Charge charge(*this, now);
    if (held) tell(*held);
    write();
    return true;
  }

  // The same in parts, for lines written in several places: whether the
  // event's lines are written at `now` (with, in *held, the count to tell
  // first); the caller then writes them while a Charge lives.
  bool Admit(Clock::time_point now, std::size_t kind, std::optional<Tally>* held);
  void Spent(std::size_t bytes, Clock::time_point now);

  // While one lives, what the lines of this thread take is measured, and
  // charged to the throttle at its end.
  class Charge {
   public:
    Charge(LogThrottle& throttle, Clock::time_point now) : throttle_(throttle), now_(now) {}
    ~Charge() { throttle_.Spent(meter_.bytes(), now_); }
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

   private:
    LogThrottle& throttle_;
    const Clock::time_point now_;
    log_detail::LineMeter meter_;
  };

  // Logs the count of those held back through `tell` when there are any
  // and the budget takes a line again (TellDue), or in any case (TellRest,
  // at the end).
  template <typename Tell>
  void TellDue(const Tell& tell) {
    Tell_(false, tell);
  }
  template <typename Tell>
  void TellRest(const Tell& tell) {
    Tell_(true, tell);
  }

 private:
  template <typename Tell>
  void Tell_(bool rest, const Tell& tell) {
    const Clock::time_point now = orbion_platform::LineBudget::Now();
    std::optional<Tally> held = Take(rest, now);
    if (!held) return;
    Charge charge(*this, now);
    tell(*held);
  }
  std::optional<Tally> Take(bool rest, Clock::time_point now);

  std::mutex mutex_;
  orbion_platform::LineBudget budget_;
};

}  // namespace common
