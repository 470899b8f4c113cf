/*
 * Runs a call at once when nothing waits and the spacing has passed; otherwise the newest call
 * waits for a single-shot timer.
 */
#include "Logic/PacedCall.h"

namespace crgame {

PacedCall::PacedCall(Clock::duration spacing) : spacing_(spacing) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { runWaiting(); });
}

void PacedCall::run(std::function<void()> call) {
  const Clock::time_point now = Clock::now();
  if (!waiting_ && (!last_ || now - *last_ >= spacing_)) {
    last_ = now;
    call();
    return;
  }
  waiting_ = std::move(call);
  if (timer_.isActive()) return;
  // Rounded up, so 1.2 ms left becomes 2 ms; an overdue call gets 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*last_ + spacing_ - now);
  timer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

void PacedCall::runWaiting() {
  if (!waiting_) return;
  std::function<void()> call = std::move(waiting_);
  // Cleared before the call, which may itself ask for another.
  waiting_ = nullptr;
  last_ = Clock::now();
  call();
}

}  // namespace crgame
