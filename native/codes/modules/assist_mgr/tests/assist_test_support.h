#pragma once

// Shared by the component's tests: a listener that records every answer,
// and the client's worker pool for the length of a test.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assist_mgr_interface.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace assist_test {

class AnswerRecorder final : public orbion_mac::modules::IAssistMgrListener {
 public:
  struct Answer {
    uint64_t game_id = 0;
    bool ok = false;
    std::string settings;  // the message, serialized
    std::thread::id thread;
  };

  void OnHbdAssistRecv(const orbion_data::ob_ui::HBDAssistInfo& info, bool ok) override {
    Add(1, ok, info.SerializeAsString());
  }
  void OnMrtAssistRecv(const orbion_data::ob_ui::MRTAssistInfo& info, bool ok) override {
    Add(2, ok, info.SerializeAsString());
  }
  void OnQvrAssistRecv(const orbion_data::ob_ui::QVRAssistInfo& info, bool ok) override {
    Add(26, ok, info.SerializeAsString());
  }

  bool WaitFor(size_t count) { return count_.WaitFor(count); }
  size_t Count() { return count_.Value(); }
  Answer At(size_t i) {
    std::lock_guard<std::mutex> guard(mutex_);
    return answers_.at(i);
  }
  template <class Info>
  Info Settings(size_t i) {
    Info info;
    info.ParseFromString(At(i).settings);
    return info;
  }

 private:
  void Add(uint64_t game_id, bool ok, std::string settings) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      answers_.push_back(Answer{game_id, ok, std::move(settings), std::this_thread::get_id()});
    }
    count_.Increment();
  }

  std::mutex mutex_;
  std::vector<Answer> answers_;
  test_support::Counter count_;
};

// The client's pool, started with the object and stopped (workers joined)
// with it, so that no worker outlives the test's objects.
class PoolRun {
 public:
  PoolRun() { common::ThreadPool::GetInstance()->Initialize(); }
  ~PoolRun() { common::ThreadPool::GetInstance()->Finalize(); }
  PoolRun(const PoolRun&) = delete;
  PoolRun& operator=(const PoolRun&) = delete;

  // Waits for every running task to return, then starts the workers anew.
  void Settle() {
    common::ThreadPool::GetInstance()->Finalize();
    common::ThreadPool::GetInstance()->Initialize();
  }
};

}  // namespace assist_test
