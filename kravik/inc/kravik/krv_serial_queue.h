#pragma once

// A serial queue: tasks run one at a time in the order queued, on the
// reporter's shared workers (KRVWorkerPool), so a queue with nothing to do
// holds no thread. sync() waits for its task; called from the queue's own
// task it runs the task at once instead of waiting for itself, and on an
// idle queue it runs it on the calling thread (as the queue's task: no
// other task of the queue runs meanwhile). The worker running a queue's
// tasks carries the queue's name (its last 15 characters, the kernel's
// limit).

#include <functional>
#include <memory>
#include <string>

#include "kravik/krv_worker_pool.h"

namespace kravik {

class KRVSerialQueue {
 public:
  explicit KRVSerialQueue(std::string label, KRVWorkerPool& pool = KRVWorkerPool::shared());
  // Waits for what is queued (not when called from the queue's own task:
  // what is queued then still runs, after it).
  ~KRVSerialQueue();
  KRVSerialQueue(const KRVSerialQueue&) = delete;
  KRVSerialQueue& operator=(const KRVSerialQueue&) = delete;

  void async(std::function<void()> task);
  void sync(const std::function<void()>& task);
  bool isCurrent() const;
  const std::string& label() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kravik
