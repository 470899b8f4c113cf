#pragma once

// One connection of the link's engine and the bounds its roles share
// (link_engine.cc, link_greeting.cc, link_reading.cc, link_writing.cc).
// The engine's files only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cirraipc.h"
#include "frame_codec.h"
#include "hold_count.h"
#include "link_engine.h"
#include "link_pace.h"
#include "output_buffer.h"
#include "scoped_fd.h"

namespace orbion_platform::cirraipc::internal {

// Output waiting for a peer that does not read: beyond this a send is
// refused rather than holding memory without bound.
constexpr std::size_t kMaxPendingBytes = 4 * static_cast<std::size_t>(kMaxBodyBytes);
// What may wait for the end of a round of delegate calls before it is
// written anyway.
constexpr std::size_t kWriteLaterBytesAtMost = 256 * 1024;
// What one connection may read in a round of the loop before the others,
// the tasks and the keep-alives get their turn.
constexpr std::size_t kReadPerRound = 16 * kReadPieceBytes;
constexpr std::chrono::seconds kFlushAtStop{2};

struct LinkEngine::Connection {
  ScopedFd fd;
  FrameReader reader{kMaxBodyBytes};
  OutputBuffer out;   // guarded by the engine's mutex
  bool open = false;  // the greeting passed; guarded by the engine's mutex
  // What its reading may cost; until when it is not read, its budget in
  // debt, and whether input came meanwhile (then the loop wakes at that
  // time, else only when input comes). I/O thread only.
  LinkPace pace{Clock::now()};
  Clock::time_point paced_until = Clock::time_point::min();
  bool input_waits = false;
  // How often its input waited for its budget, and since when it waits
  // now (none: it does not). I/O thread only.
  HoldCount holds;
  std::optional<Clock::time_point> held_since;
  // While greeting (I/O thread only): what it needs, what came so far,
  // until when it may take, and its place in the order of arrival.
  std::optional<Greeting> greeting;
  std::string heard;
  Clock::time_point deadline;
  std::uint64_t arrival = 0;
};

// "<what>: <the error's text>"
std::string ErrnoText(const char* what);

}  // namespace orbion_platform::cirraipc::internal
