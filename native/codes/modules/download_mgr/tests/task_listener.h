/*
 * Records a task's callbacks under one mutex, so the reporting thread and the test's thread can
 * overlap. Progress and results also signal the condition variable on which the two waiting calls
 * sleep. The getters return copies taken under the lock, so a value may be outdated once it is
 * read.
 */
#pragma once

// A listener of one HttpTask that records what the run reported.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "http_task.h"

namespace orbion_mac::modules::testing {

class RecordingTaskListener : public IHttpTaskListener {
 public:
  // Each report replaces the last one, so the stored pair is the latest, not the largest.
  void OnProgress(uint32_t, uint64_t now, uint64_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++progress_calls_;
    last_now_ = now;
    last_total_ = total;
    changed_.notify_all();
  }
  // Appends rather than overwrites, so a task that reports twice leaves two entries.
  void OnResult(uint32_t, uint32_t error, uint64_t, uint64_t, uint64_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(error);
    changed_.notify_all();
  }
  void OnStart() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++starts_;
  }
  // Wakes nobody: neither wait looks at this count.
  void OnFinish() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finishes_;
  }

  std::vector<uint32_t> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  uint64_t last_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_now_;
  }
  uint64_t last_total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_total_;
  }
  int finishes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishes_;
  }
  // Waits until a progress report said at least `bytes` arrived.
  bool WaitForBytes(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Checked before sleeping, so an earlier report counts; false after 60 seconds without one.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return last_now_ >= bytes; });
  }
  // Waits until a result was reported.
  bool WaitForResult() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !results_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> results_;
  uint64_t last_now_ = 0;
  uint64_t last_total_ = 0;
  int progress_calls_ = 0;
  int starts_ = 0;
  int finishes_ = 0;
};

}  // namespace orbion_mac::modules::testing
