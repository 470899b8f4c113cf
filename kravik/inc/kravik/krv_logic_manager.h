#pragma once

// The job queue: jobs (KRVAbstractLogic) run one at a time on the serial
// queue "com.brinmoor.kravik.operationQueue" (the reporter's shared
// workers: no thread while no job runs), highest priority first, then in
// the order added; at most 200 wait or run. At crash time the live report's job runs ahead of the rest
// while the main thread waits for it (at most two seconds), with a watchdog
// that aborts the process when even that wait hangs.
//
// Threads: addLogic may be called from any thread. A job's main() runs on
// the queue; its callbacks may call finish() from any thread, also after
// a queue of a test was destroyed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kravik/krv_error.h"
#include "kravik/krv_serial_queue.h"

namespace kravik {

enum KRVQueuePriority : int {
  KRVQueuePriorityNormal = 0,
  KRVQueuePriorityVeryHigh = 8,
};

class KRVAbstractLogic {
 public:
  KRVAbstractLogic() = default;
  virtual ~KRVAbstractLogic() = default;
  KRVAbstractLogic(const KRVAbstractLogic&) = delete;
  KRVAbstractLogic& operator=(const KRVAbstractLogic&) = delete;

  // Called by the queue: runs main().
  void start();
  // The job's work: returns at once when cancelled, else marks itself
  // running (markExecuting), works, sets the error and calls finish().
  virtual void main() = 0;
  // Ends the job; called exactly once.
  void finish();
  virtual void cancel();

  bool isReady() const { return ready_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }
  bool isCancelled() const { return canceled_.load(); }

  uint64_t logicNumber() const { return number_.load(); }
  void setLogicNumber(uint64_t number) { number_.store(number); }
  std::optional<KRVError> error() const;
  void setError(std::optional<KRVError> error);
  int queuePriority() const { return priority_.load(); }
  void setQueuePriority(int priority) { priority_.store(priority); }
  void setCompletionBlock(std::function<void()> completion);

  virtual std::string persistFileKey() const { return std::string(); }
  virtual int64_t persistType() const { return 0; }
  virtual std::string quorCMDString() const { return std::string(); }
  virtual std::string description() const;

  static KRVError errorWithDescription(const std::optional<std::string>& text);

 protected:
  void markExecuting() { executing_.store(true); }
  std::recursive_mutex& lock() { return lock_; }

 private:
  friend class KRVLogicManager;
  std::atomic<bool> ready_{true}, executing_{false}, finished_{false}, canceled_{false};
  std::atomic<uint64_t> number_{0};
  std::atomic<int> priority_{KRVQueuePriorityNormal};
  mutable std::recursive_mutex lock_;
  std::optional<KRVError> error_;
  std::function<void()> completion_;
  std::function<void()> queue_notice_;  // tells the queue the job ended
};

// One piece of work as an operation of its own: runs its callback once
// (unless cancelled before), then finishes. It reports itself asynchronous
// and concurrent: a queue may run it beside other operations.
class KRVFileOperation : public KRVAbstractLogic {
 public:
  explicit KRVFileOperation(std::function<void()> block) : block_(std::move(block)) {}
  void main() override;
  bool isAsynchronous() const { return true; }
  bool isConcurrent() const { return true; }
  std::string description() const override { return "KRVFileOperation"; }

 private:
  std::function<void()> block_;
};

class KRVLogicManager {
 public:
  static constexpr size_t kMaxOperations = 200;
  // The queue's label; its thread carries the label's last 15 characters.
  static constexpr const char* kQueueLabel = "com.brinmoor.kravik.operationQueue";

  static KRVLogicManager& sharedManager();
  // A queue of its own (tests); the shared one lives for the process.
  KRVLogicManager();
  ~KRVLogicManager();
  KRVLogicManager(const KRVLogicManager&) = delete;
  KRVLogicManager& operator=(const KRVLogicManager&) = delete;

  // False when the job was refused (nothing, or 200 already queued).
  bool addLogic(std::shared_ptr<KRVAbstractLogic> logic);
  // Runs `logic` ahead of every other job and waits on the main thread for
  // it, at most two seconds.
  void executeEmergencyLogic(std::shared_ptr<KRVAbstractLogic> logic);
  void abortAfterSendingReportIfNeed();

  const char* label() const { return kQueueLabel; }
  uint64_t count() const;
  // Jobs waiting or running.
  size_t operationCount() const;
  bool enableAbortAction() const { return enable_abort_->load(); }
  void setEnableAbortAction(bool enable) { enable_abort_->store(enable); }
  uint64_t abortAfterCrashTimeout() const { return abort_timeout_.load(); }
  void setAbortAfterCrashTimeout(uint64_t seconds) { abort_timeout_.store(seconds); }

  // The wait of the emergency execution: two checks a second apart; a job
  // still unfinished after them is cancelled. Runs on the main thread.
  void waitForEmergencyLogic(const std::shared_ptr<KRVAbstractLogic>& logic);

 private:
  // What a finishing job reaches, also after the manager went.
  struct Core {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<KRVAbstractLogic>> waiting;
    std::shared_ptr<KRVAbstractLogic> running;
    uint64_t count = 0;
    bool stopping = false;
    KRVSerialQueue queue{"com.brinmoor.kravik.operationQueue"};
  };
  // Starts the next job when none runs.
  static void pump(const std::shared_ptr<Core>& core);
  void cancelAllOperations();

  std::shared_ptr<Core> core_ = std::make_shared<Core>();
  // Shared with the watchdog, which may outlive a test's queue.
  std::shared_ptr<std::atomic<bool>> enable_abort_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<uint64_t> abort_timeout_{5};
};

}  // namespace kravik
