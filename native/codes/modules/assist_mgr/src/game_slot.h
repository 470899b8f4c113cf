#pragma once

// One game's share of the assistant settings component: its cached
// settings message and the state of its reads. The cache has its own lock:
// it is emptied by the thread that starts a read, filled by a reply on a
// worker, replaced by a store's acknowledgement and copied out for the
// listeners, possibly all at once.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace orbion_mac::modules::assist {

enum QueryState : int32_t {
  kQueryIdle = 0,       // nothing read since start or since Uninitialize
  kQueryQuerying = 1,   // a read was started and has not ended
  kQueryReceived = 2,   // the last read succeeded; the cache holds its result
  kQueryFailed = 3,     // the last read ended without settings
};

template <class Info>
class GameSlot {
 public:
  int32_t State() const { return state_.load(); }
  void SetState(QueryState state) { state_.exchange(state); }

  // A new read: the cache emptied and the state querying. Returns the read's
  // number, by which its reply tells whether a newer read followed it.
  uint64_t BeginRead() {
    std::lock_guard<std::mutex> guard(mutex_);
    cache_.Clear();
    state_.exchange(kQueryQuerying);
    return ++reads_;
  }
  bool IsLatestRead(uint64_t read) const { return reads_.load() == read; }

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
  void Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    cache_.Clear();
    state_.exchange(kQueryIdle);
  }

 private:
  std::atomic<int32_t> state_{kQueryIdle};
  std::atomic<uint64_t> reads_{0};
  mutable std::mutex mutex_;
  Info cache_;
};

}  // namespace orbion_mac::modules::assist
