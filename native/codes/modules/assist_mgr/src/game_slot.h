#pragma once

// One game's share of the assistant settings component: its cached
// settings message and the state of its reads. The cache has its own lock:
// it is emptied by the thread that starts a read, filled by a reply on a
// worker, replaced by a store's acknowledgement and copied out for the
// listeners, possibly all at once. At most one read is in flight: an ask
// while one runs starts nothing (the UI may send ticket-init notices
// without end, and each asks for every game's settings). A read a notice
// asks for within kFailedReadPause of a failed one waits for the pause to
// end (a service that refuses at once would otherwise be asked again at
// every notice), and notices meanwhile wait with it. The user's own ask
// for a game's settings is read at once, a read that waited included,
// when the caller lets it skip the pause (its own budget of such asks).
// At most one store is in flight too, and one waits behind it: the UI may
// send settings without end, and only the latest of them matter.
// Each read that waited for its pause, and each stretch a user's own ask
// waited with it, is counted (PauseHolds) when the wait ends: the read
// sent, hurried or dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "hold_count.h"

namespace orbion_mac::modules::assist {

enum QueryState : int32_t {
  kQueryIdle = 0,       // nothing read since start or since Uninitialize
  kQueryQuerying = 1,   // a read was started and has not ended
  kQueryReceived = 2,   // the last read succeeded; the cache holds its result
  kQueryFailed = 3,     // the last read ended without settings
};

// A store's settings and their stored text, encoded when it was asked for.
template <class Info>
struct PendingStore {
  Info settings;
  std::string client_config;
};

// How long a game's next read waits after a read that failed.
constexpr std::chrono::milliseconds kFailedReadPause{1000};

// What the pause after a failed read held, over every game: the reads that
// waited for it, and among them the stretches a user's own ask waited (the
// budget of such asks let it skip no pause).
struct PauseHolds {
  orbion_platform::HoldCount reads;
  orbion_platform::HoldCount users_asks;
};

template <class Info>
class GameSlot {
 public:
  using Clock = std::chrono::steady_clock;

  // A read that BeginRead began.
  struct NewRead {
    uint64_t number = 0;
    // It waits for the pause after a failed read: TakeDueRead hands it
    // over once the pause has ended. Otherwise it is sent at once.
    bool waits = false;
  };

  int32_t State() const { return state_.load(); }
  void SetState(QueryState state) { state_.exchange(state); }

  // A new read for `user` at `now`, unless one is in flight or waits: the
  // cache emptied and the state querying. Returns the read, whose number
  // tells its reply whether a newer read followed it; nothing while a
  // read is in flight or waits, which then also answers this ask. An ask
  // for another user than the one in flight is remembered
  // (TakeFlightEnd); one that waits is sent for the user of its time.
  // Within the pause after a failed read, `may_skip_pause()` (called only
  // then) tells whether the read goes at once all the same. `users_own`:
  // the user asked (otherwise a notice).
  template <class MaySkipPause>
  std::optional<NewRead> BeginRead(uint64_t user, bool users_own, Clock::time_point now,
                                   MaySkipPause&& may_skip_pause) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (in_flight_) {
      if (waiting_) {
        flight_user_ = user;
      } else if (user != flight_user_) {
        asked_for_other_user_ = true;
      }
      return std::nullopt;
    }
    in_flight_ = true;
    flight_user_ = user;
    cache_.Clear();
    state_.exchange(kQueryQuerying);
    waiting_ = failed_at_ && now - *failed_at_ < kFailedReadPause && !may_skip_pause();
    if (waiting_) {
      waiting_since_ = now;
      if (users_own) user_waits_since_ = now;
    }
    return NewRead{++reads_, waiting_};
  }
  // The user asked at `now` while a read waits for its pause: when
  // `may_skip_pause()` (called only when one waits) lets it go now, it is
  // in flight from then on, and its number is returned; otherwise the ask
  // waits with it. Nothing when none waits.
  template <class MaySkipPause>
  std::optional<uint64_t> HurryWaitingRead(Clock::time_point now, PauseHolds& holds, MaySkipPause&& may_skip_pause) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!waiting_) return std::nullopt;
    if (!may_skip_pause()) {
      if (!user_waits_since_) user_waits_since_ = now;
      return std::nullopt;
    }
    EndWait(now, holds);
    return reads_.load();
  }
  // The read that waits, once its pause has ended at `now`: in flight from
  // then on. Its number; nothing while none is due.
  std::optional<uint64_t> TakeDueRead(Clock::time_point now, PauseHolds& holds) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!waiting_ || (failed_at_ && now - *failed_at_ < kFailedReadPause)) return std::nullopt;
    EndWait(now, holds);
    return reads_.load();
  }
  // The read in flight has ended without settings for the cache (it was
  // never sent, or its reply is another user's). True when another user's
  // read was asked for meanwhile.
  bool TakeFlightEnd() {
    std::lock_guard<std::mutex> guard(mutex_);
    in_flight_ = false;
    return std::exchange(asked_for_other_user_, false);
  }
  bool IsLatestRead(uint64_t read) const { return reads_.load() == read; }
  // The read in flight ends with `outcome`, after its reply filled the
  // cache: the state set and the flight ended at once, under the lock, so
  // that no new read empties the cache between them (a received state
  // over an empty cache would answer later asks with nothing). Returns
  // the cache as this read left it, for its listeners. A failed read (at
  // `now`) makes the next one wait for kFailedReadPause.
  Info EndRead(QueryState outcome, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(mutex_);
    state_.exchange(outcome);
    in_flight_ = false;
    asked_for_other_user_ = false;
    if (outcome == kQueryFailed) {
      failed_at_ = now;
    } else {
      failed_at_.reset();
    }
    return cache_;
  }

  // Runs `convert(Info*)` on the cache under its lock; its result.
  template <class Convert>
  bool Fill(Convert&& convert) {
    std::lock_guard<std::mutex> guard(mutex_);
    return convert(&cache_);
  }
  void Assign(const Info& info) {
    std::lock_guard<std::mutex> guard(mutex_);
    cache_.CopyFrom(info);
  }
  Info Snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return cache_;
  }
  // Reads only: a store in flight and the settings waiting behind it stay,
  // so that the latest settings asked for are still stored. A read that
  // waits is not sent: its wait ends at `now`.
  void Reset(Clock::time_point now, PauseHolds& holds) {
    std::lock_guard<std::mutex> guard(mutex_);
    cache_.Clear();
    state_.exchange(kQueryIdle);
    if (waiting_) {
      in_flight_ = false;
      EndWait(now, holds);
    }
  }

  // A store begins: handed back to be sent now, unless one is in flight;
  // it then waits in place of any store that waited before it (nothing).
  std::optional<PendingStore<Info>> BeginStore(PendingStore<Info> store) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!store_in_flight_) {
      store_in_flight_ = true;
      return store;
    }
    waiting_store_ = std::move(store);
    return std::nullopt;
  }
  // The store in flight has ended (its reply came, or it was never sent):
  // the store that waited, in flight from now on, or nothing, and then no
  // store is in flight.
  std::optional<PendingStore<Info>> EndStore() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::optional<PendingStore<Info>> next = std::exchange(waiting_store_, std::nullopt);
    store_in_flight_ = next.has_value();
    return next;
  }

 private:
  // The read that waited stops waiting at `now`: its hold and its user's
  // are counted (under mutex_).
  void EndWait(Clock::time_point now, PauseHolds& holds) {
    waiting_ = false;
    holds.reads.Held(now - waiting_since_);
    if (user_waits_since_) holds.users_asks.Held(now - *user_waits_since_);
    user_waits_since_.reset();
  }

  std::atomic<int32_t> state_{kQueryIdle};
  std::atomic<uint64_t> reads_{0};
  mutable std::mutex mutex_;
  Info cache_;
  // At most one read of the game is in flight or waits (guarded by mutex_).
  bool in_flight_ = false;
  bool waiting_ = false;  // the read in flight waits for the pause to end
  Clock::time_point waiting_since_;
  std::optional<Clock::time_point> user_waits_since_;  // the first of the user's asks that waited with it
  uint64_t flight_user_ = 0;
  bool asked_for_other_user_ = false;
  std::optional<Clock::time_point> failed_at_;  // the last read's failure
  // At most one store is in flight and one waits (guarded by mutex_).
  bool store_in_flight_ = false;
  std::optional<PendingStore<Info>> waiting_store_;
};

}  // namespace orbion_mac::modules::assist
