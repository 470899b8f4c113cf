#include "CRPacedCall.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Terms that never hold a call back.
CRDearCommandBudget::Terms Unlimited() {
  CRDearCommandBudget::Terms terms;
  terms.most = std::numeric_limits<double>::infinity();
  return terms;
}

}  // namespace

CRPacedCall::CRPacedCall(Clock::duration spacing, std::function<Clock::time_point()> now)
    : CRPacedCall(spacing, Unlimited(), std::move(now)) {}

CRPacedCall::CRPacedCall(Clock::duration spacing, CRDearCommandBudget::Terms budget,
                         std::function<Clock::time_point()> now)
    : spacing_(spacing), now_(std::move(now)), budget_(budget, now_()) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { runDue(); });
}

void CRPacedCall::received(std::size_t bytes) {
  // A call waiting for the budget may run sooner now (looked at only when
  // a credit came: a message of each kind came for each).
  if (!budget_.received(bytes) || waiting_.empty()) return;
  timer_.stop();
  scheduleNext();
}

CRPacedCall::Clock::time_point CRPacedCall::turnOf(int kind) const {
  auto last = last_.find(kind);
  return last == last_.end() ? Clock::time_point::min() : last->second + spacing_;
}

void CRPacedCall::run(int kind, std::function<void()> call) {
  const Clock::time_point now = now_();
  if (waiting_.empty() && now >= turnOf(kind) && budget_.take(now)) {
    last_[kind] = now;
    call();
    return;
  }
  auto same = std::find_if(waiting_.begin(), waiting_.end(), [kind](const Waiting& w) { return w.kind == kind; });
  if (same != waiting_.end()) {
    same->call = std::move(call);
  } else {
    waiting_.push_back({kind, std::move(call)});
  }
  scheduleNext();
}

// The first waiting call runs once its kind's spacing has passed and the
// budget has room; the ones behind it wait for it, each then for its own
// kind's spacing and the budget, one a turn.
void CRPacedCall::runDue() {
  if (waiting_.empty()) return;
  const Clock::time_point now = now_();
  if (now < turnOf(waiting_.front().kind) || !budget_.take(now)) {
    scheduleNext();
    return;
  }
  Waiting first = std::move(waiting_.front());
  waiting_.pop_front();
  last_[first.kind] = now;
  scheduleNext();
  first.call();
}

void CRPacedCall::scheduleNext() {
  if (waiting_.empty() || timer_.isActive()) return;
  const Clock::time_point now = now_();
  const Clock::time_point due = std::max({turnOf(waiting_.front().kind), budget_.nextCreditAt(now), now});
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  timer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

