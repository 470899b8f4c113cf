#pragma once

// Something due once: at the first look more than `delay` after the first
// look. The clock is the caller's, so the rule runs without waiting.
// Not thread-safe: one thread looks.

#include <chrono>
#include <optional>

namespace orbion_mac::modules {

class DelayedOnce {
 public:
  explicit DelayedOnce(std::chrono::milliseconds delay) : delay_(delay) {}

  // True at the one look that makes it due; false before and after.
  bool Due(std::chrono::steady_clock::time_point now) {
    if (done_) return false;
    if (!first_look_) first_look_ = now;
    // Whole milliseconds, and strictly more than the delay.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - *first_look_) <= delay_) return false;
    done_ = true;
    return true;
  }

 private:
  const std::chrono::milliseconds delay_;
  std::optional<std::chrono::steady_clock::time_point> first_look_;
  bool done_ = false;
};

}  // namespace orbion_mac::modules
