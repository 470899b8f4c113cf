#include "log_throttle.h"

#include <numeric>

namespace common {

uint64_t LogThrottle::Tally::Counted() const { return std::accumulate(counted.begin(), counted.end(), uint64_t{0}); }

LogThrottle::LogThrottle(uint32_t in_full, Clock::duration interval) : in_full_(in_full), interval_(interval) {}

bool LogThrottle::Admit(Clock::time_point now, std::size_t kind) {
  ++total_;
  if (total_ <= in_full_) {
    // The interval of the first count line runs from the last line that
    // told of an event.
    last_line_ = now;
    return true;
  }
  ++counted_[kind < kMaxKinds ? kind : kMaxKinds - 1];
  any_counted_ = true;
  return false;
}

std::optional<LogThrottle::Tally> LogThrottle::TakeDue(Clock::time_point now) {
  if (!any_counted_ || now - last_line_ < interval_) return std::nullopt;
  last_line_ = now;
  return TakeRest();
}

std::optional<LogThrottle::Tally> LogThrottle::TakeRest() {
  if (!any_counted_) return std::nullopt;
  Tally tally{counted_, total_};
  counted_ = {};
  any_counted_ = false;
  return tally;
}

}  // namespace common
