/*
 * Arm or BeginRun raises in_run_ under the mutex and EndRun lowers it and wakes the waiters, so a
 * run that is armed must reach EndRun or they block for good.
 */
#include "run_control.h"

#include <chrono>

#include "log_utils.h"

namespace orbion_mac::modules {

void RunControl::Arm() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
  armed_ = true;
  in_run_ = true;
}

void RunControl::BeginRun(uint32_t task_id, const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After Arm, stopped_ may already hold a stop meant for this run, so it is kept.
  if (!armed_) {
    stopped_ = false;
    in_run_ = true;
  }
  armed_ = false;
  task_id_ = task_id;
  url_ = url;
  step_ = TaskStep::kIdle;
}

void RunControl::EndRun() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in_run_ = false;
  }
  changed_.notify_all();
}

void RunControl::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !in_run_; });
}

void RunControl::StopAndWait() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  // Wakes a run waiting between tries.
  changed_.notify_all();
  if (in_run_) {
    if (step_ == TaskStep::kRunning) LOG_TRACE("[HttpTask]StopTask, task_id:{}, download_url:{}.", task_id_, url_);
    changed_.wait(lock, [this] { return !in_run_; });
  }
  step_ = TaskStep::kIdle;
}

bool RunControl::PauseUnlessStopped(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before waiting, so a stop already requested gives false at once,
  // whatever ms is.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_.load(); });
}

}  // namespace orbion_mac::modules
