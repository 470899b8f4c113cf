/*
 * Paces log lines by their bytes and counts those it holds back. Admit asks only whether the
 * budget is above zero, and the caller charges the real size through Spent afterwards, so a line
 * may leave a debt that closes it to the next. The counts go out once, through TakeDue when there
 * is room again or TakeRest regardless, while total_ keeps running.
 */
#include "line_budget.h"

#include <time.h>

#include <numeric>

namespace orbion_platform {

std::uint64_t LineBudget::Tally::Held() const { return std::accumulate(held.begin(), held.end(), std::uint64_t{0}); }

LineBudget::Clock::time_point LineBudget::Now() {
  timespec coarse{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
  return Clock::time_point(std::chrono::seconds(coarse.tv_sec) + std::chrono::nanoseconds(coarse.tv_nsec));
}

LineBudget::LineBudget(Clock::time_point now) : LineBudget(now, Terms()) {}

LineBudget::LineBudget(Clock::time_point now, Terms terms)
    : terms_(terms), budget_({terms.burst_bytes, terms.bytes_per_hour / 3600, 0}, now) {}

bool LineBudget::Admit(Clock::time_point now, std::size_t kind) {
  ++total_;
  if (budget_.HasRoom(now)) return true;
  // A kind past the last shares the last slot, which keeps the index inside the array.
  ++held_[kind < kMaxKinds ? kind : kMaxKinds - 1];
  any_held_ = true;
  return false;
}

void LineBudget::Held(std::uint64_t lines) {
  if (lines == 0) return;
  total_ += lines;
  held_[0] += lines;
  any_held_ = true;
}

void LineBudget::Spent(std::size_t bytes, Clock::time_point now) { budget_.Charge(static_cast<double>(bytes), now); }

std::optional<LineBudget::Tally> LineBudget::TakeDue(Clock::time_point now) {
  if (!any_held_ || !budget_.HasRoom(now)) return std::nullopt;
  return TakeRest();
}

std::optional<LineBudget::Tally> LineBudget::TakeRest() {
  if (!any_held_) return std::nullopt;
  Tally tally{held_, total_};
  held_ = {};
  any_held_ = false;
  return tally;
}

}  // namespace orbion_platform
