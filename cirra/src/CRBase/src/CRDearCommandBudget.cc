/*
 * Keeps a capped balance of credits that grows with elapsed time and received bytes, and that
 * take() spends one at a time.
 */
#include "CRDearCommandBudget.h"

#include <algorithm>

void CRDearCommandBudget::accrue(Clock::time_point now) {
  if (now > at_) {
    credits_ = std::min(terms_.most, credits_ + std::chrono::duration<double>(now - at_) /
                                                    std::chrono::duration<double>(terms_.per_credit));
  }
  // An earlier time never moves at_ back, so no interval is credited twice.
  at_ = std::max(at_, now);
}

bool CRDearCommandBudget::received(std::size_t bytes) {
  const bool had_none = credits_ < 1;
  credits_ = std::min(terms_.most, credits_ + static_cast<double>(bytes) / static_cast<double>(terms_.bytes_per_credit));
  // True only when this call lifts the balance from below one credit to at least one.
  return had_none && credits_ >= 1;
}

bool CRDearCommandBudget::take(Clock::time_point now) {
  accrue(now);
  if (credits_ < 1) return false;
  credits_ -= 1;
  return true;
}

CRDearCommandBudget::Clock::time_point CRDearCommandBudget::nextCreditAt(Clock::time_point now) {
  accrue(now);
  if (credits_ >= 1) return now;
  // With 0.25 credits at 100 ms each, the wait is 75 ms, rounded up so it never ends early.
  const auto missing = std::chrono::duration<double>(terms_.per_credit) * (1 - credits_);
  return now + std::chrono::ceil<Clock::duration>(missing);
}

