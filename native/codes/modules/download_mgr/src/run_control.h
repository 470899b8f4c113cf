#pragma once

// The part of a range download task that other threads touch: the stop
// request, the step of the run and whether a run is under way (armed or
// running). Everything else of a task belongs to the thread of its run.
//
// Threads: BeginRun, EndRun, set_step and PauseUnlessStopped on the run's
// thread; Arm, WaitUntilIdle and StopAndWait from any other; the readers
// from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace orbion_mac::modules {

enum class TaskStep : uint32_t {
  kIdle = 0,     // no run, or a run not yet past its file
  kRunning = 1,  // probing and transferring
  kDone = 3,     // the block is complete, or the run is over
};

class RunControl {
 public:
  // Prepares the next run: clears a stop request of an earlier run. A stop
  // after Arm holds for the run that follows and waits for it.
  void Arm();
  // The run begins: clears an earlier stop unless armed. `task_id` and `url`
  // are for the stop's log line.
  void BeginRun(uint32_t task_id, const std::string& url);
  void EndRun();
  // Returns once no run is under way or armed.
  void WaitUntilIdle();
  // Requests a stop and returns once an armed or running run has ended.
  void StopAndWait();
  // Waits up to `ms`, or less when a stop is requested; false when stopped.
  bool PauseUnlessStopped(int ms);

  bool stopped() const { return stopped_; }
  TaskStep step() const { return step_; }
  void set_step(TaskStep step) { step_ = step; }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<TaskStep> step_{TaskStep::kIdle};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;   // Arm() called, the run not yet begun
  bool in_run_ = false;  // from Arm() (or BeginRun) to EndRun
  uint32_t task_id_ = 0;
  std::string url_;
};

}  // namespace orbion_mac::modules
