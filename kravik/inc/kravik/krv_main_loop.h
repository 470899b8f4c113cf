#pragma once

// The host's main loop as the freeze monitor watches it: the host hands the
// reporter a source of the loop's activities (a Qt program: its event
// dispatcher's awake and about-to-block signals; the native client: its
// 100 ms loop). The values are the ones the freeze monitor compares.
//
// Threads: the observer is called on the host's main thread; it must only
// store and signal (constant work per activity).

#include <cstdint>
#include <functional>
#include <memory>

namespace kravik {

enum KRVMainLoopActivity : uint64_t {
  KRVMainLoopBeforeSources = 4,   // about to handle what woke it
  KRVMainLoopBeforeWaiting = 32,  // about to block
  KRVMainLoopAfterWaiting = 64,   // woken up
};

class KRVMainLoopActivitySource {
 public:
  using Observer = std::function<void(uint64_t activity)>;
  virtual ~KRVMainLoopActivitySource() = default;
  // Replaces the observer (any thread); an empty one stops the calls. Once
  // this returns, the replaced observer is not called again.
  virtual void setObserver(Observer observer) = 0;
};

class KRVMainLoop {
 public:
  static void setActivitySource(std::shared_ptr<KRVMainLoopActivitySource> source);
  // Empty when the host gave none (then no freeze can be seen).
  static std::shared_ptr<KRVMainLoopActivitySource> activitySource();
};

}  // namespace kravik
