#pragma once

// A serial queue on a thread of its own: tasks run one at a time in the
// order queued. sync() waits for its task; called from the queue's own
// thread it runs the task at once instead of waiting for itself.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kravik {

class KRVSerialQueue {
 public:
  explicit KRVSerialQueue(std::string label);
  // Runs what is queued, then ends the thread.
  ~KRVSerialQueue();
  KRVSerialQueue(const KRVSerialQueue&) = delete;
  KRVSerialQueue& operator=(const KRVSerialQueue&) = delete;

  void async(std::function<void()> task);
  void sync(const std::function<void()>& task);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kravik
