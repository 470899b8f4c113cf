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
// And how often the link's pace held each connection (HoldCount), told at
// its end among the lines of connections while their budget holds
// anything; what that budget holds back is summed and told in one line at
// the end, so that every hold is told whatever the flood.
//
// Any thread. The lines are written after the lock is released: a log sink
// that stalls (a standard error nobody reads) holds only the thread that
// writes, never another family's lines nor the lines held back.

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cirraipc.h"
#include "hold_count.h"
#include "line_budget.h"

namespace orbion_platform::cirraipc::internal {

class PeerLines {
 public:
  enum Family { kConnections, kGreetings, kPackets, kFamilies };

  // `hold_place` names the endpoint's connections in their hold lines.
  PeerLines(LogSink log, std::string hold_place);

  // A line of `family` at `level`, made by `make` only when it is written.
  template <typename Make>
  void Write(Family family, const char* level, const Make& make) {
    Due due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const LineBudget::Clock::time_point now = LineBudget::Now();
      if (!budgets_[family].Admit(now)) return;
      Add(family, level, make(), now, due);
    }
    WriteDue(due);
  }
  // The holds of a connection that ended.
  void TellHolds(const Holds& holds);
  // Tells the counts of the families whose budget takes a line again, or
  // of all of them and the holds not yet told (`ending`).
  void TellHeld(bool ending);

 private:
  // Lines decided under the lock, written after it.
  using Due = std::vector<std::pair<const char*, std::string>>;

  // Adds `line` to `due` after the count due, and charges both. Under
  // mutex_.
  void Add(Family family, const char* level, std::string line, LineBudget::Clock::time_point now, Due& due);
  // Adds the count line of `tally`; its bytes. Under mutex_.
  std::size_t AddCount(Family family, const LineBudget::Tally& tally, Due& due);
  void WriteDue(const Due& due) const;

  const LogSink log_;
  const std::string hold_place_;
  std::mutex mutex_;
  std::array<LineBudget, kFamilies> budgets_;
  // The holds of the connections whose line the budget held back.
  Holds untold_;
  bool any_untold_ = false;
};

}  // namespace orbion_platform::cirraipc::internal
