#include "CRPacedCall.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <utility>

#include "CRLog.h"

namespace {

std::map<int, CRPacedCall::Kind> OneKind(CRPacedCall::Kind kind, int key) {
  std::map<int, CRPacedCall::Kind> kinds;
  kinds.emplace(key, std::move(kind));
  return kinds;
}

}  // namespace

CRPacedCall::CRPacedCall(std::map<int, Kind> kinds, std::function<Clock::time_point()> now) : now_(std::move(now)) {
  const Clock::time_point start = now_();
  for (auto& [key, kind] : kinds) {
    const Terms terms = kind.terms;
    kinds_.try_emplace(key, std::move(kind), orbion_platform::PeerBudget(terms, start));
  }
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { runDue(); });
  // The programs end without destroying what their delegates own: their
  // loop's end is the last moment the lines are sure to be written.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    QObject::connect(application, &QCoreApplication::aboutToQuit, &timer_, [this] { tellHolds(); });
  }
}

CRPacedCall::~CRPacedCall() { tellHolds(); }

void CRPacedCall::tellHolds() {
  if (told_) return;
  told_ = true;
  const Clock::time_point now = now_();
  for (auto& entry : kinds_) {
    Paced& paced = entry.second;
    if (paced.waiting) paced.holds.Held(now - paced.waiting->since);
    const std::string line = orbion_platform::DescribeHolds("[PacedCall]" + paced.kind.name, paced.holds.Read());
    CR_LOG_INFO("%s", line.c_str());
  }
}

CRPacedCall::CRPacedCall(Kind kind, std::function<Clock::time_point()> now)
    : CRPacedCall(OneKind(std::move(kind), kOnlyKind), std::move(now)) {}

bool CRPacedCall::waiting() const {
  return std::any_of(kinds_.begin(), kinds_.end(), [](const auto& entry) { return entry.second.waiting.has_value(); });
}

bool CRPacedCall::waiting(int kind) const {
  auto found = kinds_.find(kind);
  return found != kinds_.end() && found->second.waiting.has_value();
}

bool CRPacedCall::behindAnother(const Paced& paced, std::uint64_t order) const {
  for (int followed : paced.kind.follows) {
    auto other = kinds_.find(followed);
    if (other != kinds_.end() && other->second.waiting && other->second.waiting->order < order) return true;
  }
  return false;
}

void CRPacedCall::run(int kind, std::function<void()> call) {
  auto found = kinds_.find(kind);
  if (found == kinds_.end()) {
    call();
    return;
  }
  Paced& paced = found->second;
  if (!paced.waiting && !behindAnother(paced, std::numeric_limits<std::uint64_t>::max()) &&
      paced.budget.TryTake(1, now_())) {
    call();
    return;
  }
  if (paced.waiting) {
    // Only a peer that repeats the command faster than its budget refills
    // gets here: the lines are limited.
    CR_LOG_LIMITED(CRLog::kWarn, "[PacedCall]%s past its budget: the one waiting is replaced by a newer one",
                   paced.kind.name.c_str());
    // In its place, due when it was: the timer stands, and so does the
    // hold.
    paced.waiting->call = std::move(call);
    return;
  }
  // Kept for later: the peer is held from now until one of its kind runs.
  paced.waiting = Waiting{next_order_++, now_(), std::move(call)};
  scheduleNext();
}

orbion_platform::Holds CRPacedCall::holds(int kind) const {
  auto found = kinds_.find(kind);
  return found != kinds_.end() ? found->second.holds.Read() : orbion_platform::Holds{};
}

void CRPacedCall::received(std::size_t bytes) {
  if (!waiting()) {
    for (auto& entry : kinds_) entry.second.budget.Received(bytes);
    return;
  }
  // A call waiting for its budget may run sooner now.
  const Clock::time_point now = now_();
  bool due = false;
  for (auto& [key, paced] : kinds_) {
    const bool had_none = paced.budget.Level(now) < 1;
    paced.budget.Received(bytes);
    due = due || (paced.waiting && had_none && paced.budget.Level(now) >= 1);
  }
  if (!due) return;
  timer_.stop();
  timer_.start(0);
}

// Each waiting call runs once its kind's budget holds one and no earlier
// call of a kind it follows waits; one at a time, in the order they came,
// looked at again after each (a call may ask for another).
void CRPacedCall::runDue() {
  for (;;) {
    const Clock::time_point now = now_();
    Paced* next = nullptr;
    for (auto& entry : kinds_) {
      Paced& paced = entry.second;
      if (!paced.waiting || behindAnother(paced, paced.waiting->order)) continue;
      if (paced.budget.Level(now) < 1) continue;
      if (next == nullptr || paced.waiting->order < next->waiting->order) next = &paced;
    }
    if (next == nullptr) break;
    next->budget.TryTake(1, now);
    std::function<void()> call = std::move(next->waiting->call);
    next->holds.Held(now - next->waiting->since);
    next->waiting.reset();
    call();
  }
  scheduleNext();
}

void CRPacedCall::scheduleNext() {
  timer_.stop();
  const Clock::time_point now = now_();
  Clock::time_point due = Clock::time_point::max();
  for (auto& entry : kinds_) {
    Paced& paced = entry.second;
    // One behind another kind is looked at once that one has run.
    if (!paced.waiting || behindAnother(paced, paced.waiting->order)) continue;
    due = std::min(due, paced.budget.ReadyAt(1, now));
  }
  // A budget that refills only with bytes: received() looks again.
  if (due == Clock::time_point::max()) return;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(due, now) - now);
  const auto most = std::chrono::milliseconds(std::numeric_limits<int>::max());
  timer_.start(static_cast<int>(std::min(left, most).count()));
}
