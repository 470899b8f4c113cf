#pragma once

// A chain of asynchronous steps run one at a time on the thread pool.
//
// Contract for users of a chain:
// - Create it with std::make_shared. The creator appends the steps with Then
//   and the failure handler with Catch, then drops its own reference: the
//   steps, and the completion callbacks they set up, hold the chain alive
//   with shared references of their own.
// - Then, Catch and next_sync are used from one thread per chain (the
//   creator's).
// - A step ends its turn with one Resolve (the next step is handed to the
//   pool) or one Reject (the remaining steps are dropped and the failure
//   handler runs), from any thread. Only the first such call of a turn takes
//   effect; calls while no step is running have none.
// - A step that throws fails the chain as if it had called Reject.
// - The failure handler runs on the thread that calls Reject (or Catch, when
//   the chain is already rejected) while the chain's lock is held: it must
//   not call back into the same chain, whose lock is not recursive.
// - A chain destroyed before it came to rest (a step that never ended, steps
//   dropped by a stopped pool, a rejection nobody caught) says so at ERROR.

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>

#include "mutex_lock.h"

namespace common {

// Serial numbers of chains, for the log: 0 for the first chain of the
// process, then one more for each further chain.
class PromiseID {
 public:
  static uint64_t GetID();
};

class Promise : public std::enable_shared_from_this<Promise> {
 public:
  struct Task {
    std::function<void()> task;
    bool sync = false;  // run on the main thread (AddSyncTask)
  };

  Promise();
  ~Promise();

  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  // Appends a step; hands it to the pool at once when the chain is at rest.
  void Then(std::function<void()> step);
  // Sets the failure handler, replacing any earlier one; runs it at once
  // when the chain is already rejected.
  void Catch(std::function<void()> handler);
  // Ends the running step successfully.
  void Resolve();
  // Ends the running step with failure, failing the chain.
  void Reject();

  // Set just before Then to run that step on the main thread (in the pool's
  // next Update) instead of on a worker; Then clears it again.
  bool next_sync = false;

 private:
  void PushTask(std::function<void()> wrapper);
  void Next();
  // The wrapper of every step: marks the step as running, calls it, and
  // fails it when it throws.
  void RunStep(const std::function<void()>& step);
  // Rejects the running step; with `only_serial`, only when that is the
  // step of the given serial number.
  void RejectStep(bool only_serial, uint64_t serial);

  std::queue<Task> tasks_;
  MutexLock lock_;
  bool running_ = false;   // a step was handed out and the chain is not at rest
  bool rejected_ = false;  // rejected, and no failure handler has run for it
  std::function<void()> catch_handler_;
  // In place of per-step resolve and reject handlers: whether the current
  // step has begun and not yet ended, and its serial number.
  bool step_active_ = false;
  uint64_t step_serial_ = 0;
  const uint64_t id_;
};

}  // namespace common
