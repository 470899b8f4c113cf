#include "kravik/krv_serial_queue.h"

#include <pthread.h>

#include <future>

namespace kravik {

KRVSerialQueue::KRVSerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
}

KRVSerialQueue::~KRVSerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (isCurrent()) thread_.detach();
    else thread_.join();
  }
}

void KRVSerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void KRVSerialQueue::sync(const std::function<void()>& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  async([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

void KRVSerialQueue::run() {
  // Thread names are limited to 15 characters: keep the label's end, its
  // most telling part.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace kravik
