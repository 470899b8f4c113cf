#include "kravik/krv_loop_activity_feed.h"

namespace kravik {

void KRVLoopActivityFeed::setObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void KRVLoopActivityFeed::tell(uint64_t activity) {
  // The observer only stores and signals; held under the lock, a replaced
  // observer is never called afterwards.
  std::lock_guard<std::mutex> lock(mutex_);
  if (observer_) observer_(activity);
}

}  // namespace kravik
