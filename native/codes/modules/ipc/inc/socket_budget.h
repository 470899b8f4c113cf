#pragma once

// What the peer of one of the client's local sockets may cost it before
// its connection waits: the receive thread's processor time for reading
// and handling the peer's frames, paid from two budgets of the socket (a
// PeerBudget each), one for the frames a handler took and one for those
// the client refused (frames that do not parse, commands nobody handles).
// They belong to the socket, not to a connection: a peer that connects
// again goes on with what it left, not with a new burst.
//
// Both start full and refill with the time and with the bytes of their
// own frames. A connection waits only while a budget its last read was
// charged to is in debt, and only until it has refilled: a request-answer
// peer at full speed for seconds, a person's pace and an ordinary burst
// never meet either. Refused frames are paid from their own budget, so
// that a flood of them never takes the time of the peer's good requests;
// the connection that sent them waits while that budget is in debt (the
// frames come on one stream), and its good requests find their budget
// whole afterwards. Another connection whose reads held good requests
// only (a session that took the flood's place) never waits for that debt.
//
// Pure code without a lock: the receive threads read the clocks, pass
// them in and guard the budgets.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "peer_budget.h"

namespace orbion_mac::modules {

// What became of a frame a connection handed over.
enum class FrameFate : std::size_t {
  kHandled = 0,  // a handler took it
  kRefused = 1,  // it did not parse, or nobody handles its command
};

// One read's processor time shared out between the two kinds of frames,
// with the bytes of each (headers included) that were handed over whole.
struct ReadCharge {
  std::chrono::nanoseconds handled{0};
  std::chrono::nanoseconds refused{0};
  std::size_t handled_bytes = 0;
  std::size_t refused_bytes = 0;
};

// Shares out the cost of one read between the frames it handed over.
// Reading from the socket costs about the same for each frame when a peer
// writes them one at a time (each write is a buffer of its own), so that
// part is shared by their numbers. Handling them is shared by the time
// the receive thread spent on each kind. The clock is read only in a read
// that mixes the two, from its first change of kind on, after every
// frame: a read of one kind (a flood) reads no clock, and the frames
// before the first change share their time with that frame by number,
// which errs by at most one frame a read. A read that hands over no whole
// frame (part of a larger one, a frame dripped in) is charged like the
// frame before it: the stream goes on as it went.
class ReadLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // `before`: what became of the connection's last frame. `handing_over`:
  // when the read's bytes were in and the first frame's handling began.
  ReadLedger(FrameFate before, Clock::time_point handing_over);

  // A frame of `bytes` was handed over and met `fate`; `now()` gives the
  // time its handling ended, and is called only once the read mixes both
  // kinds.
  template <class Now>
  void Add(FrameFate fate, std::size_t bytes, Now&& now) {
    mixed_ = mixed_ || (count_ > 0 && fate != last_);
    Count(fate, bytes);
    if (mixed_) CloseRun(now());
  }

  // The read's cost: `reading` its receive call, `handling` its frames,
  // which ended at `end`.
  ReadCharge Close(std::chrono::nanoseconds reading, std::chrono::nanoseconds handling, Clock::time_point end);

  // What became of the last frame: the next read's `before`.
  FrameFate last() const { return last_; }

 private:
  void Count(FrameFate fate, std::size_t bytes);
  // Ends the stretch since the last reading at `now`: its time goes to
  // each kind by its frames in it.
  void CloseRun(Clock::time_point now);

  FrameFate last_;
  Clock::time_point run_start_;
  std::size_t count_ = 0;           // frames of the read
  std::size_t frames_[2] = {0, 0};  // of the read, by fate
  std::size_t bytes_[2] = {0, 0};
  bool mixed_ = false;
  std::size_t run_frames_[2] = {0, 0};  // since the last reading
  double seconds_[2] = {0, 0};          // handling time, by fate
};

// The budgets of one socket's peer.
class SocketBudget {
 public:
  using Clock = orbion_platform::PeerBudget::Clock;
  using Terms = orbion_platform::PeerBudget::Terms;

  // Seconds of the receive thread's processor time in the normal build
  // (ProcessorTermsOfThisBuild scales them for an instrumented one).
  // Together with what the client spends idle (its loop, about 0.6% of a
  // core) and its log writer's share of the lines a request writes, they
  // stay below the goal for a peer: 2% of a core, or 1 s per 16 MiB it
  // sent, whichever is more, beyond a burst of about a second. The bytes of
  // each kind refill only their own budget, so the two rates per byte never
  // add up. Good requests start with a burst of a second and a half: a UI
  // asking and waiting for each answer as fast as it goes costs the client
  // up to 80% of a core (40 us a round trip on a virtual machine), and may
  // do so for about two seconds before it is paced (2,000 round trips take
  // a tenth of a second). Refused frames start with a hundredth: no
  // ordinary peer sends many, and a flood of them is paced almost from its
  // start.
  static constexpr Terms kHandledTerms{1.5, 0.008, 0.7 / (16.0 * 1024 * 1024)};
  static constexpr Terms kRefusedTerms{0.01, 0.003, 0.7 / (16.0 * 1024 * 1024)};

  explicit SocketBudget(Clock::time_point now,
                        Terms handled = orbion_platform::ProcessorTermsOfThisBuild(kHandledTerms),
                        Terms refused = orbion_platform::ProcessorTermsOfThisBuild(kRefusedTerms));

  void Charge(const ReadCharge& charge, Clock::time_point now);

  // When the connection whose last read was `charged` may be read again:
  // `now` while no budget that read was charged to is in debt, else when
  // those have refilled.
  Clock::time_point ReadAgainAt(const ReadCharge& charged, Clock::time_point now);

 private:
  orbion_platform::PeerBudget handled_;
  orbion_platform::PeerBudget refused_;
};

}  // namespace orbion_mac::modules
