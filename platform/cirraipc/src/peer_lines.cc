#include "peer_lines.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// Each family's count line: its level and its words around the number.
struct CountLine {
  const char* level;
  const char* before;
  const char* after;
};
constexpr CountLine kCountLines[PeerLines::kFamilies] = {
    {"INFO", "", " more lines of connections and their ends not logged"},
    {"ERRO", "refused ", " more connections, not logged one by one"},
    {"WARN", "", " more packets refused, not logged one by one"},
};

static_assert(PeerLines::kFamilies == 3, "a count line and a budget for each family");

}  // namespace

PeerLines::PeerLines(LogSink log)
    : log_(std::move(log)),
      budgets_{LineBudget(LineBudget::Now()), LineBudget(LineBudget::Now()), LineBudget(LineBudget::Now())} {}

void PeerLines::Written(Family family, const char* level, const std::string& line, LineBudget::Clock::time_point now) {
  LineBudget& budget = budgets_[family];
  std::size_t bytes = 0;
  if (auto tally = budget.TakeDue(now)) bytes += Tell(family, *tally);
  if (log_) log_(level, line);
  budget.Spent(bytes + LineBudget::WrittenBytes(line.size()), now);
}

std::size_t PeerLines::Tell(Family family, const LineBudget::Tally& tally) {
  const CountLine& count = kCountLines[family];
  const std::string line = count.before + std::to_string(tally.Held()) + count.after;
  if (log_) log_(count.level, line);
  return LineBudget::WrittenBytes(line.size());
}

void PeerLines::TellHeld(bool ending) {
  std::lock_guard<std::mutex> lock(mutex_);
  const LineBudget::Clock::time_point now = LineBudget::Now();
  for (int family = 0; family < kFamilies; ++family) {
    LineBudget& budget = budgets_[family];
    auto tally = ending ? budget.TakeRest() : budget.TakeDue(now);
    if (tally) budget.Spent(Tell(static_cast<Family>(family), *tally), now);
  }
}

}  // namespace orbion_platform::cirraipc::internal
