#pragma once

// The lines a link's peers can cause, a family each: connections and their
// ends, connections refused at the greeting, packets refused. Any local
// process may connect, again and again, so each family is held to its
// budget of log bytes (orbion_platform::LineBudget: a burst, then about
// 1 MiB an hour), shared by every connection and start of the endpoint:
// connecting again resets nothing. A line held back is not even made; the
// count of those held back comes before the family's next line written, at
// the keep-alives once the budget takes a line again, and at the end.
//
// Any thread; the log sink is called with the family's lock held.

#include <array>
#include <functional>
#include <mutex>
#include <string>

#include "cirraipc.h"
#include "line_budget.h"

namespace orbion_platform::cirraipc::internal {

class PeerLines {
 public:
  enum Family { kConnections, kGreetings, kPackets, kFamilies };

  explicit PeerLines(LogSink log);

  // A line of `family` at `level`, made by `make` only when it is written.
  template <typename Make>
  void Write(Family family, const char* level, const Make& make) {
    std::lock_guard<std::mutex> lock(mutex_);
    const LineBudget::Clock::time_point now = LineBudget::Now();
    if (!budgets_[family].Admit(now)) return;
    Written(family, level, make(), now);
  }
  // Tells the counts of the families whose budget takes a line again, or
  // of all of them (`ending`).
  void TellHeld(bool ending);

 private:
  // Writes `line` after the count due, and charges both. Under mutex_.
  void Written(Family family, const char* level, const std::string& line, LineBudget::Clock::time_point now);
  // Writes the count of `tally`; its bytes. Under mutex_.
  std::size_t Tell(Family family, const LineBudget::Tally& tally);

  const LogSink log_;
  std::mutex mutex_;
  std::array<LineBudget, kFamilies> budgets_;
};

}  // namespace orbion_platform::cirraipc::internal
