#pragma once

// What reading the client's socket may cost the library's IO thread: a
// little processor time at once (a read takes a millisecond at most), then
// half a percent of a core or half a second per 16 MiB read, whichever is
// more; each read charged with what the thread spent since the last (its
// wake-up, the read, the messages' decoding and queueing). Only an empty
// budget leaves the socket unread, until it has refilled: what came
// meanwhile is then read at once. A client sending one small message at a
// time woke the thread for each (a fifth of a millisecond each under load);
// a flood's bytes pay for its reading, so a stop behind one is read at
// once.

#include <chrono>
#include <cstddef>

#include "peer_budget.h"

namespace streamcore_standin {

class ReadingBudget {
 public:
  using Clock = orbion_platform::PeerBudget::Clock;

  static orbion_platform::PeerBudget::Terms Terms();

  // The thread having spent `processor` so far.
  ReadingBudget(Clock::time_point now, std::chrono::nanoseconds processor);

  // Whether the socket may be read at `now`; when not, RoomAt tells when.
  bool MayRead(Clock::time_point now) { return budget_.HasRoom(now); }
  Clock::time_point RoomAt(Clock::time_point now) { return budget_.RoomAt(now); }
  // A read of `bytes` ended at `now`, the thread having spent `processor`
  // so far.
  void Read(std::size_t bytes, Clock::time_point now, std::chrono::nanoseconds processor);

 private:
  orbion_platform::PeerBudget budget_;
  Clock::time_point last_;
  std::chrono::nanoseconds last_processor_;
};

// The calling thread's processor time.
std::chrono::nanoseconds ThreadProcessorTime();

}  // namespace streamcore_standin
