#pragma once

// What the host program hands the reporter: its main-thread executor (a Qt
// program: a queued call; the native client: its thread pool's main-thread
// queue), the source of its main loop's activities (a Qt program: its event
// dispatcher's awake and about-to-block signals; the native client: its
// 100 ms loop), and the reporter's in-process notification center.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kravik {

class KRVMainThreadExecutor {
 public:
  virtual ~KRVMainThreadExecutor() = default;
  // Runs `task` later on the host's main thread.
  virtual void post(std::function<void()> task) = 0;
  virtual bool isMainThread() const = 0;
};

// The main loop's activities, with the values the freeze monitor compares.
enum KRVMainLoopActivity : uint64_t {
  KRVMainLoopBeforeSources = 4,   // about to handle what woke it
  KRVMainLoopBeforeWaiting = 32,  // about to block
  KRVMainLoopAfterWaiting = 64,   // woken up
};

class KRVMainLoopActivitySource {
 public:
  // Called on the host's main thread; only stores and signals (constant
  // work per activity).
  using Observer = std::function<void(uint64_t activity)>;
  virtual ~KRVMainLoopActivitySource() = default;
  // Replaces the observer (any thread); an empty one stops the calls. Once
  // this returns, the replaced observer is not called again.
  virtual void setObserver(Observer observer) = 0;
};

class KRVHost {
 public:
  static void setMainThreadExecutor(std::shared_ptr<KRVMainThreadExecutor> executor);
  static std::shared_ptr<KRVMainThreadExecutor> mainThreadExecutor();
  static void setMainLoopActivitySource(std::shared_ptr<KRVMainLoopActivitySource> source);
  // Empty when the host gave none (then no freeze can be seen).
  static std::shared_ptr<KRVMainLoopActivitySource> mainLoopActivitySource();
  // Ends the process with `status` without the exit handlers: the
  // reporter's jobs may still run, and the static destructors (OpenSSL's
  // clean-up among them) would tear down what they use. Standard I/O is
  // flushed and the reporter's own pending thread is joined first.
  [[noreturn]] static void endProcess(int status);
  // On the main thread: queued through the executor; with no executor set
  // (a program without a main loop), at once on the calling thread.
  static void runOnMainThread(std::function<void()> task);
};

// Named notifications inside the process. Observers are called outside the
// center's lock, from a snapshot, so an observer may remove itself.
class KRVNotificationCenter {
 public:
  using Observer = std::function<void(const std::string& name, const void* sender)>;
  static KRVNotificationCenter& defaultCenter();

  // A token for removeObserver.
  uint64_t addObserver(const std::string& name, Observer observer);
  void removeObserver(uint64_t token);
  void post(const std::string& name, const void* sender);
  // Posted on the host's main thread.
  void postOnMainThread(const std::string& name, const void* sender);

 private:
  struct Entry {
    uint64_t token;
    std::string name;
    std::shared_ptr<Observer> observer;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  uint64_t next_ = 1;
};

}  // namespace kravik
