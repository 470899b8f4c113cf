/*
 * Splits the cost of each read between handled and refused frames and charges each share to a
 * budget of its own. A ReadLedger counts the frames of one read and times them in runs; Close
 * combines that with the measured processor time into a ReadCharge. SocketBudget takes the charge
 * first and is then asked when the connection may be read again.
 */
#include "socket_budget.h"

#include <algorithm>

namespace orbion_mac::modules {

namespace {

constexpr std::size_t kHandled = static_cast<std::size_t>(FrameFate::kHandled);
constexpr std::size_t kRefused = static_cast<std::size_t>(FrameFate::kRefused);

double Seconds(std::chrono::nanoseconds cost) { return std::chrono::duration<double>(cost).count(); }

std::chrono::nanoseconds Nanoseconds(double seconds) {
  return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The fate of the stream's previous frame is carried in, so that a read which completes no frame
// can still be charged to one side.
ReadLedger::ReadLedger(FrameFate before, Clock::time_point handing_over) : last_(before), run_start_(handing_over) {}

void ReadLedger::Count(FrameFate fate, std::size_t bytes) {
  const auto kind = static_cast<std::size_t>(fate);
  ++count_;
  ++frames_[kind];
  ++run_frames_[kind];
  bytes_[kind] += bytes;
  last_ = fate;
}

// Shares the run's time by frame count: 3 handled and 1 refused frame in 8 ms add 6 ms and 2 ms.
void ReadLedger::CloseRun(Clock::time_point now) {
  const std::size_t frames = run_frames_[kHandled] + run_frames_[kRefused];
  // A clock that went back (another core's reading) counts nothing.
  const double seconds = now > run_start_ ? std::chrono::duration<double>(now - run_start_).count() : 0;
  if (frames > 0) {
    for (std::size_t kind : {kHandled, kRefused}) {
      seconds_[kind] += seconds * static_cast<double>(run_frames_[kind]) / static_cast<double>(frames);
    }
  }
  run_frames_[kHandled] = run_frames_[kRefused] = 0;
  // The start never moves back, so a stretch of time is not counted twice after the clock jumped.
  run_start_ = std::max(run_start_, now);
}

ReadCharge ReadLedger::Close(std::chrono::nanoseconds reading, std::chrono::nanoseconds handling,
                             Clock::time_point end) {
  ReadCharge charge;
  charge.handled_bytes = bytes_[kHandled];
  charge.refused_bytes = bytes_[kRefused];
  if (count_ == 0) {
    // Nothing handed over yet: charged like the stream's last frame.
    (last_ == FrameFate::kRefused ? charge.refused : charge.handled) = reading + handling;
    return charge;
  }
  CloseRun(end);
  // Reading is shared by number, handling by measured time. With 3 of 4 frames handled, 3/4 of the
  // reading is theirs; if they took 2 of 8 timed ms, only 1/4 of the handling is.
  double handled_share = static_cast<double>(frames_[kHandled]) / static_cast<double>(count_);
  const double reading_handled = Seconds(reading) * handled_share;
  const double timed = seconds_[kHandled] + seconds_[kRefused];
  // Frames too quick for the clock to tell apart are shared by number.
  if (timed > 0) handled_share = seconds_[kHandled] / timed;
  const double handling_handled = Seconds(handling) * handled_share;
  const std::chrono::nanoseconds total = reading + handling;
  // Rounding may push the share just past the total. The clamp, and taking the rest as refused,
  // keep both parts from going negative and their sum exact.
  charge.handled = std::clamp(Nanoseconds(reading_handled + handling_handled), std::chrono::nanoseconds(0), total);
  charge.refused = total - charge.handled;
  return charge;
}

SocketBudget::SocketBudget(Clock::time_point now, Terms handled, Terms refused)
    : handled_(handled, now), refused_(refused, now) {}

void SocketBudget::Charge(const ReadCharge& charge, Clock::time_point now) {
  // The read's bytes pay for what it cost: charged first, so that a full
  // budget does not lose them to its bound.
  handled_.Charge(Seconds(charge.handled), now);
  refused_.Charge(Seconds(charge.refused), now);
  handled_.Received(charge.handled_bytes);
  refused_.Received(charge.refused_bytes);
}

SocketBudget::Clock::time_point SocketBudget::ReadAgainAt(const ReadCharge& charged, Clock::time_point now) {
  // Only a budget this read was charged to can delay it: a read of handled frames alone does not
  // wait for the debt of refused ones. When both apply, the later time wins.
  const bool handled = charged.handled.count() > 0 || charged.handled_bytes > 0;
  const bool refused = charged.refused.count() > 0 || charged.refused_bytes > 0;
  Clock::time_point at = now;
  if (handled) at = std::max(at, handled_.RoomAt(now));
  if (refused) at = std::max(at, refused_.RoomAt(now));
  return at;
}

}  // namespace orbion_mac::modules
