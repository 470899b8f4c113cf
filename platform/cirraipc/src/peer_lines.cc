/*
 * Decides which log lines are due and charges them to their family's budget. The telling methods
 * follow one path: under the mutex they gather lines into a local list through Add or AddCount,
 * then hand that list to WriteDue with the mutex released. Holds that find the connection budget
 * closed pile up in untold_ until TellHeld is called with `ending`.
 */
#include "peer_lines.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// Each family's count line: its level and its words around the number.
struct CountLine {
  const char* level;
  const char* before;
  const char* after;
};
// Indexed by Family, so the rows keep the enum's order: 12 held greetings read "refused 12 more
// connections, not logged one by one".
constexpr CountLine kCountLines[PeerLines::kFamilies] = {
    {"INFO", "", " more lines of connections and their ends not logged"},
    {"ERRO", "refused ", " more connections, not logged one by one"},
    {"WARN", "", " more packets refused, not logged one by one"},
};

// A fourth family without its own row here would get null words, and the constructor lists its
// three budgets by hand.
static_assert(PeerLines::kFamilies == 3, "a count line and a budget for each family");

}  // namespace

PeerLines::PeerLines(LogSink log, std::string hold_place)
    : log_(std::move(log)),
      hold_place_(std::move(hold_place)),
      budgets_{LineBudget(LineBudget::Now()), LineBudget(LineBudget::Now()), LineBudget(LineBudget::Now())} {}

void PeerLines::Add(Family family, const char* level, std::string line, LineBudget::Clock::time_point now, Due& due) {
  LineBudget& budget = budgets_[family];
  std::size_t bytes = 0;
  if (auto tally = budget.TakeDue(now)) bytes += AddCount(family, *tally, due);
  // Measured before the line is moved from below.
  bytes += LineBudget::WrittenBytes(line.size());
  due.emplace_back(level, std::move(line));
  budget.Spent(bytes, now);
}

// Returns the bytes instead of charging them, so that Add can charge the count and its line in one
// Spent.
std::size_t PeerLines::AddCount(Family family, const LineBudget::Tally& tally, Due& due) {
  const CountLine& count = kCountLines[family];
  std::string line = count.before + std::to_string(tally.Held()) + count.after;
  const std::size_t bytes = LineBudget::WrittenBytes(line.size());
  due.emplace_back(count.level, std::move(line));
  return bytes;
}

void PeerLines::WriteDue(const Due& due) const {
  if (!log_) return;
  for (const auto& [level, line] : due) log_(level, line);
}

void PeerLines::TellHolds(const Holds& holds) {
  Due due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const LineBudget::Clock::time_point now = LineBudget::Now();
    // Not Admit: a hold line held back is no line of a connection lost,
    // its holds are told at the end.
    if (budgets_[kConnections].OpenAt(now) > now) {
      untold_.times += holds.times;
      untold_.total += holds.total;
      any_untold_ = true;
      return;
    }
    Add(kConnections, "INFO", DescribeHolds(hold_place_, holds), now, due);
  }
  WriteDue(due);
}

void PeerLines::TellHeld(bool ending) {
  Due due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const LineBudget::Clock::time_point now = LineBudget::Now();
    for (int family = 0; family < kFamilies; ++family) {
      LineBudget& budget = budgets_[family];
      auto tally = ending ? budget.TakeRest() : budget.TakeDue(now);
      if (tally) budget.Spent(AddCount(static_cast<Family>(family), *tally, due), now);
    }
    if (ending && any_untold_) {
      // Cleared once told, so a second ending call does not repeat them.
      due.emplace_back("INFO", DescribeHolds(hold_place_, untold_));
      untold_ = Holds{};
      any_untold_ = false;
    }
  }
  WriteDue(due);
}

}  // namespace orbion_platform::cirraipc::internal
