#pragma once

// Carries out commands a peer may repeat at will (the window program's
// start, schedule and play, the plug-in program's launch: each starts work
// far dearer than its message), each kind at most once in a spacing, and
// all of them within a budget that grows with the time and the bytes
// received (CRDearCommandBudget.h), in the order they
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

#include "CRDearCommandBudget.h"

class CRPacedCall {
 public:
  using Clock = std::chrono::steady_clock;
  // `now` tells the time (tests give their own clock). Without a budget's
  // terms, the spacing alone paces the calls.
  explicit CRPacedCall(Clock::duration spacing, std::function<Clock::time_point()> now = Clock::now);
  CRPacedCall(Clock::duration spacing, CRDearCommandBudget::Terms budget,
              std::function<Clock::time_point()> now = Clock::now);
  CRPacedCall(const CRPacedCall&) = delete;
  CRPacedCall& operator=(const CRPacedCall&) = delete;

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
  CRDearCommandBudget budget_;
  std::map<int, Clock::time_point> last_;  // by kind
  std::deque<Waiting> waiting_;            // in the order they came
  QTimer timer_;
};

