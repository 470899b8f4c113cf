#pragma once

// Carries out commands a peer may repeat at will (the window program's
// start, schedule and play, the plug-in program's launch: each starts work
// far dearer than its message). Each kind has a budget of its own
// (orbion_platform::PeerBudget, a command costing 1), which starts full
// with a burst and refills with the time and the bytes received: a command
// runs at once while its kind's budget holds one, so a person's pace and an
// ordinary burst never wait; past it, the command waits until the budget
// has refilled, and a newer one of its kind replaces the one waiting, in its
// place (the newest is carried out; the one replaced is logged, a few times
// and then counted). Kinds never take each other's budget; a command waits
// behind another kind only when it follows that kind and one of it came
// earlier and still waits (a play never runs before the start sent ahead of
// it). Main thread only; a call still waiting when the object goes never
// runs.
//
// Each kind counts the stretches a command of it was kept for later
// (orbion_platform::HoldCount: from the moment one waits to the moment the
// one in its place runs) and tells them in one line, "[PacedCall]<kind>
// held its peer N times for M ms", once: when the program's loop ends or,
// before that, when the object goes, written even when nothing waited.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hold_count.h"
#include "peer_budget.h"

class CRPacedCall {
 public:
  using Clock = std::chrono::steady_clock;
  using Terms = orbion_platform::PeerBudget::Terms;

  struct Kind {
    std::string name;          // names the kind in the log
    Terms terms;               // its budget, in commands
    std::vector<int> follows;  // kinds whose earlier waiting command it waits behind
  };

  // `now` tells the time (tests give their own clock).
  explicit CRPacedCall(std::map<int, Kind> kinds, std::function<Clock::time_point()> now = Clock::now);
  // One kind alone (run without a kind).
  explicit CRPacedCall(Kind kind, std::function<Clock::time_point()> now = Clock::now);
  // Tells the holds, unless the program's end did.
  ~CRPacedCall();
  CRPacedCall(const CRPacedCall&) = delete;
  CRPacedCall& operator=(const CRPacedCall&) = delete;

  void run(std::function<void()> call) { run(kOnlyKind, std::move(call)); }
  // A kind not given to the constructor is not paced: it runs at once.
  void run(int kind, std::function<void()> call);
  // Whether a call waits for its turn (of `kind`).
  bool waiting() const;
  bool waiting(int kind) const;
  // The link received `bytes`: every kind's budget grows with them.
  void received(std::size_t bytes);
  // The holds of `kind` that ended so far.
  orbion_platform::Holds holds(int kind) const;
  orbion_platform::Holds holds() const { return holds(kOnlyKind); }

 private:
  static constexpr int kOnlyKind = 0;
  struct Waiting {
    std::uint64_t order;  // when it came, among the waiting
    Clock::time_point since;  // when the first of those in its place came
    std::function<void()> call;
  };
  struct Paced {
    Paced(Kind paced_kind, const orbion_platform::PeerBudget& paced_budget)
        : kind(std::move(paced_kind)), budget(paced_budget) {}
    Kind kind;
    orbion_platform::PeerBudget budget;
    std::optional<Waiting> waiting;
    orbion_platform::HoldCount holds;
  };
  // Whether a call of `paced`'s kind that came at `order` waits behind an
  // earlier one of a kind it follows.
  bool behindAnother(const Paced& paced, std::uint64_t order) const;
  // Runs the waiting calls whose turn has come, in the order they came.
  void runDue();
  void scheduleNext();
  // Each kind's line, once; a call still waiting ends its hold here.
  void tellHolds();

  const std::function<Clock::time_point()> now_;
  std::map<int, Paced> kinds_;
  std::uint64_t next_order_ = 0;
  bool told_ = false;
  QTimer timer_;
};
