/*
 * Puts one mutex around a line budget so that threads can share it. Admission, spent bytes and
 * held tallies all go through that lock.
 */
#include "log_throttle.h"

namespace common {

LogThrottle::LogThrottle() : budget_(orbion_platform::LineBudget::Now()) {}

LogThrottle::LogThrottle(orbion_platform::LineBudget::Terms terms)
    : budget_(orbion_platform::LineBudget::Now(), terms) {}

// A refused call leaves held untouched. Admitting and taking the due tally share one lock, so no
// other thread can take it in between.
bool LogThrottle::Admit(Clock::time_point now, std::size_t kind, std::optional<Tally>* held) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!budget_.Admit(now, kind)) return false;
  *held = budget_.TakeDue(now);
  return true;
}

void LogThrottle::Spent(std::size_t bytes, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  budget_.Spent(bytes, now);
}

std::optional<LogThrottle::Tally> LogThrottle::Take(bool rest, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  return rest ? budget_.TakeRest() : budget_.TakeDue(now);
}

}  // namespace common
