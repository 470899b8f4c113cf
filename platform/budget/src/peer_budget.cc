/*
 * Keeps a level that time and bytes raise, up to the burst, and costs lower. There is no timer:
 * methods given a time first bring the level up to it through Refill, so even asking for the level
 * changes the object. TryTake refuses what does not fit, while the charges may go below zero.
 */
#include "peer_budget.h"

#include <algorithm>
#include <cmath>

namespace orbion_platform {

PeerBudget::PeerBudget(Terms terms, Clock::time_point now) : terms_(terms), level_(terms.burst), at_(now) {}

void PeerBudget::Refill(Clock::time_point now) {
  // A clock read before the last look (another thread's, a caller's older
  // time) refills nothing and never moves the look back.
  if (now <= at_) return;
  const double seconds = std::chrono::duration<double>(now - at_).count();
  level_ = std::min(terms_.burst, level_ + seconds * terms_.per_second);
  at_ = now;
}

void PeerBudget::Received(std::size_t bytes) {
  level_ = std::min(terms_.burst, level_ + static_cast<double>(bytes) * terms_.per_byte);
}

void PeerBudget::ReceivedOver(std::size_t bytes, Clock::duration over) {
  const double by_time = std::max(0.0, std::chrono::duration<double>(over).count()) * terms_.per_second;
  const double by_bytes = static_cast<double>(bytes) * terms_.per_byte;
  // At 1 a second and 1 per 1,000 bytes, 3,000 bytes over one second add 3 - 1 = 2.
  if (by_bytes > by_time) level_ = std::min(terms_.burst, level_ + by_bytes - by_time);
}

bool PeerBudget::TryTake(double cost, Clock::time_point now) {
  Refill(now);
  if (level_ < cost) return false;
  level_ -= cost;
  return true;
}

void PeerBudget::Charge(double cost, Clock::time_point now) {
  Refill(now);
  level_ -= cost;
}

void PeerBudget::ChargeFor(double cost, std::size_t bytes, Clock::duration over, Clock::time_point now) {
  // The cost comes off last: refill beyond the burst is lost first, instead of paying for this
  // cost.
  Refill(now);
  ReceivedOver(bytes, over);
  level_ -= cost;
}

double PeerBudget::Level(Clock::time_point now) {
  Refill(now);
  return level_;
}

PeerBudget::Clock::time_point PeerBudget::When(double level, Clock::time_point now) {
  Refill(now);
  if (level_ >= level) return now;
  // Time alone never reaches a level above the burst, since Refill stops there.
  if (terms_.per_second <= 0 || level > terms_.burst) return Clock::time_point::max();
  const std::chrono::duration<double> wait((level - level_) / terms_.per_second);
  // Past what a clock can tell: never, in practice.
  if (wait.count() >= std::chrono::duration<double>(Clock::time_point::max() - now).count()) {
    return Clock::time_point::max();
  }
  // Rounded up to a clock tick, as rounding down could name a moment when the level is still
  // short.
  return now + std::chrono::ceil<Clock::duration>(wait);
}

PeerBudget::Clock::time_point PeerBudget::ReadyAt(double cost, Clock::time_point now) { return When(cost, now); }

PeerBudget::Clock::time_point PeerBudget::RoomAt(Clock::time_point now) {
  // Room is anything above zero: the smallest step past it.
  return When(std::nextafter(0.0, 1.0), now);
}

}  // namespace orbion_platform
