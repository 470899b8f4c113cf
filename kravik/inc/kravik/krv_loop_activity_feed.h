#pragma once

// The main loop's activities of a host that runs its own loop (the native
// client's 100 ms loop): the loop says when a pass begins (woken up) and
// ends (about to block until the next one), and the freeze monitor hears
// it as it hears a Qt program's event dispatcher.
//
// Threads: passBegan and passEnded on the loop's thread; setObserver on any.

#include <mutex>

#include "kravik/krv_host.h"

namespace kravik {

class KRVLoopActivityFeed final : public KRVMainLoopActivitySource {
 public:
  void setObserver(Observer observer) override;
  void passBegan() { tell(KRVMainLoopAfterWaiting); }
  void passEnded() { tell(KRVMainLoopBeforeWaiting); }

 private:
  void tell(uint64_t activity);

  std::mutex mutex_;
  Observer observer_;
};

}  // namespace kravik
