#pragma once

// The lines of one family that a peer can cause (a refusal, a connection
// and its end, a message's lines), held to a budget of log bytes: a burst,
// then about 1 MiB an hour (PeerBudget). The budget belongs to the endpoint
// or socket, not to a connection, so that connecting again starts nothing
// anew. Ordinary traffic (a status a second, a connection now and then)
// never empties it and is written whole; a flood gets its first lines, then
// a line now and then, each with a count of those held back before it.
//
// A line is let through while the budget holds anything, and charged with
// its bytes once it is written: its size is known only then, and a line
// held back must cost no formatting. So the last line written may leave the
// budget in debt, which holds the next ones back until it is paid.
//
// A value without a clock or a lock of its own: the caller passes the time
// and guards the object.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "peer_budget.h"

namespace orbion_platform {

class LineBudget {
 public:
  using Clock = PeerBudget::Clock;
  // Lines may be of a few kinds (frames that do not parse, unknown
  // commands...), counted apart in one count line.
  static constexpr std::size_t kMaxKinds = 4;
  // What a line of `text` bytes costs a program, for a writer that sees
  // only its text (a log sink): its record in the log file (the time, the
  // source, the level and the writer's tag around it) and its copy on the
  // console.
  static constexpr std::size_t WrittenBytes(std::size_t text) { return 2 * text + 112; }

  struct Terms {
    double burst_bytes = 32 * 1024;
    double bytes_per_hour = 1 << 20;
  };

  // What a count line tells.
  struct Tally {
    // Lines held back since the last count, by kind.
    std::array<std::uint64_t, kMaxKinds> held{};
    // Every line asked for so far, written or not.
    std::uint64_t total = 0;

    std::uint64_t Held() const;
  };

  // The steady clock at its coarse resolution (a few milliseconds), which
  // costs less to read for each line of a flood.
  static Clock::time_point Now();

  explicit LineBudget(Clock::time_point now);
  LineBudget(Clock::time_point now, Terms terms);

  // One line of `kind` (below kMaxKinds) at `now`: true while the budget
  // holds anything, and the caller writes it (then Spent). Otherwise it is
  // held back and counted.
  bool Admit(Clock::time_point now, std::size_t kind = 0);
  // `lines` more of kind 0, held back without a look at the budget (a
  // caller that knows the budget is in debt until OpenAt).
  void Held(std::uint64_t lines);
  // What the lines written took.
  void Spent(std::size_t bytes, Clock::time_point now);

  // The count of those held back, when there are any and the budget would
  // take a line at `now`: the caller writes it (and charges it with Spent).
  // The tally starts again.
  std::optional<Tally> TakeDue(Clock::time_point now);
  // At the end: what no count has told yet, whatever the budget holds.
  std::optional<Tally> TakeRest();

  // Until this, every line is held back (now when the budget holds
  // anything).
  Clock::time_point OpenAt(Clock::time_point now) { return budget_.RoomAt(now); }
  std::uint64_t total() const { return total_; }
  const Terms& terms() const { return terms_; }

 private:
  Terms terms_;
  PeerBudget budget_;
  std::uint64_t total_ = 0;
  std::array<std::uint64_t, kMaxKinds> held_{};
  bool any_held_ = false;
};

}  // namespace orbion_platform
