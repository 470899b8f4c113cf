#pragma once

// What the host program hands the reporter: its main-thread executor (a Qt
// program: a queued call; the native client: its thread pool's main-thread
// queue), and the reporter's in-process notification center.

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

class KRVHost {
 public:
  static void setMainThreadExecutor(std::shared_ptr<KRVMainThreadExecutor> executor);
  static std::shared_ptr<KRVMainThreadExecutor> mainThreadExecutor();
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
