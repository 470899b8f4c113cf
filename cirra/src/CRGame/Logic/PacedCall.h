#pragma once

// Carries out commands the parent may repeat at will (a start, a schedule,
// a play: each starts work far dearer than its message), each kind at most
// once in a spacing, and all of them within a budget that grows with the
// time and the bytes received (DearCommandBudget.h), in the order they
// came: one asked for sooner than its kind's spacing or the budget allows,
// or while another waits, waits behind those waiting; a newer one of a
// kind already waiting replaces that one in its place. At most one call of
// each kind waits. Main thread only; a call still waiting when the object
// goes never runs.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>

#include "Logic/DearCommandBudget.h"

namespace crgame {

class PacedCall {
 public:
  using Clock = std::chrono::steady_clock;
  // `now` tells the time (tests give their own clock). Without a budget's
  // terms, the spacing alone paces the calls.
  explicit PacedCall(Clock::duration spacing, std::function<Clock::time_point()> now = Clock::now);
  PacedCall(Clock::duration spacing, DearCommandBudget::Terms budget,
            std::function<Clock::time_point()> now = Clock::now);
  PacedCall(const PacedCall&) = delete;
  PacedCall& operator=(const PacedCall&) = delete;

  // A call of one kind alone.
  void run(std::function<void()> call) { run(0, std::move(call)); }
  void run(int kind, std::function<void()> call);
  // Whether a call waits for its turn.
  bool waiting() const { return !waiting_.empty(); }
  // The link received `bytes`: the budget grows with them.
  void received(std::size_t bytes);

 private:
  struct Waiting {
    int kind;
    std::function<void()> call;
  };
  // When a call of `kind` may run next.
  Clock::time_point turnOf(int kind) const;
  void runDue();
  void scheduleNext();

  const Clock::duration spacing_;
  const std::function<Clock::time_point()> now_;
  DearCommandBudget budget_;
  std::map<int, Clock::time_point> last_;  // by kind
  std::deque<Waiting> waiting_;            // in the order they came
  QTimer timer_;
};

}  // namespace crgame
