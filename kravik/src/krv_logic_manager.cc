/*
 * Runs jobs one at a time on a serial queue, highest priority first. Adding a job calls pump(),
 * which picks one and starts it; the job's finish() then frees the place and calls pump() again. A
 * job therefore has to reach finish(), since returning from main() alone leaves the queue
 * occupied. Locks are taken in the order core mutex, then job lock, and callbacks run with neither
 * held. An emergency job cancels the others and blocks the main thread for a short time, with a
 * watchdog behind it.
 */
#include "kravik/krv_logic_manager.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "kravik/krv_console_store.h"
#include "kravik/krv_host.h"

namespace kravik {

// ---- the job ----

void KRVAbstractLogic::start() {
  KRVDebugPrint("[Kravik][Debug] start logic: " + description());
  // A job cancelled after the queue picked it ends here, so that it does
  // not hold up the queue.
  if (isCancelled()) {
    finish();
    return;
  }
  main();
}

void KRVAbstractLogic::finish() {
  KRVDebugPrint("[Kravik][Debug] finish logic: " + description());
  // Taken out under the lock but called after it is released: the notice takes the core mutex, and
  // pump() takes the job lock while holding that mutex, so calling it here under the lock could
  // deadlock.
  std::function<void()> completion, notice;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (finished_.load()) return;  // a second finish() must not end a later job
    finished_.store(true);
    executing_.store(false);
    completion = completion_;
    // Moved, not copied, so the notice is used up by this run.
    notice = std::move(queue_notice_);
  }
  if (completion) completion();
  // Comes last because it drops the queue's hold on the job, which may be destroyed then; no
  // member may be used after it.
  if (notice) notice();
}

void KRVAbstractLogic::cancel() {
  KRVDebugPrint("[Kravik][Debug] cancel logic: " + description());
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Only a job that is not executing can be cancelled; a running one goes on to its end.
  if (executing_.load() || canceled_.load()) return;
  canceled_.store(true);
}

std::optional<KRVError> KRVAbstractLogic::error() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return error_;
}

void KRVAbstractLogic::setError(std::optional<KRVError> error) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  error_ = std::move(error);
}

void KRVAbstractLogic::setCompletionBlock(std::function<void()> completion) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  completion_ = std::move(completion);
}

std::string KRVAbstractLogic::description() const {
  std::ostringstream out;
  out << "<logic #" << logicNumber() << " " << this << ">";
  return out.str();
}

KRVError KRVAbstractLogic::errorWithDescription(const std::optional<std::string>& text) {
  KRVError e;
  e.code = 105;
  // Only a missing text is replaced; an empty one is kept.
  e.description = text.value_or("unknown error");
  return e;
}

// ---- one piece of file work ----

void KRVFileOperation::main() {
  if (isCancelled()) return;
  markExecuting();
  if (block_) block_();
  finish();
}

// ---- the queue ----

KRVLogicManager& KRVLogicManager::sharedManager() {
  // Not deleted at exit, so jobs still running then can go on using it.
  static KRVLogicManager* manager = new KRVLogicManager;
  return *manager;
}

KRVLogicManager::KRVLogicManager() = default;

// Does not wait for a running job. That job's notice holds the core weakly, and stopping keeps
// pump() from starting another.
KRVLogicManager::~KRVLogicManager() {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->stopping = true;
    core_->waiting.clear();
  }
  core_->changed.notify_all();
}

bool KRVLogicManager::addLogic(std::shared_ptr<KRVAbstractLogic> logic) {
  if (!logic) {
    KRVDebugPrint("[Kravik][Debug] Logic Manager | try to add invalid logic");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // The running job counts as well: with one running, at most kMaxOperations - 1 may wait.
    if (core_->waiting.size() + (core_->running ? 1 : 0) >= kMaxOperations) {
      KRVPrint("[Kravik][Error] Max operation count reached !");
      return false;
    }
    // The number and the increment in one step: two jobs never share one.
    logic->setLogicNumber(core_->count++);
    KRVAbstractLogic* raw = logic.get();
    // Replaces a completion block set before the job was added. The raw pointer is deliberate: a
    // shared one would make the job own itself and stay in memory.
    logic->setCompletionBlock([raw] {
      KRVDebugPrint("[Kravik][Debug] Logic complete: " + raw->description());
      std::optional<KRVError> error = raw->error();
      if (error) {
        KRVDebugPrint("[Kravik][Debug] excute logic error " + error->description + " " +
                      std::to_string(raw->isCancelled()) + " " + std::to_string(raw->isFinished()) + " #" +
                      std::to_string(raw->logicNumber()));
      }
    });
    KRVDebugPrint("[Kravik][Debug] add operation before: " + logic->description() + "!");
    core_->waiting.push_back(logic);
    KRVDebugPrint("[Kravik][Debug] add operation after: " + logic->description() + "!");
  }
  core_->changed.notify_all();
  // Called after the mutex is released, because pump() locks it again and it is not recursive.
  pump(core_);
  return true;
}

// Also the number that the next accepted job will get.
uint64_t KRVLogicManager::count() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->count;
}

size_t KRVLogicManager::operationCount() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->waiting.size() + (core_->running ? 1 : 0);
}

void KRVLogicManager::pump(const std::shared_ptr<Core>& core) {
  std::shared_ptr<KRVAbstractLogic> job;
  {
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->stopping || core->running) return;
    // Cancelled jobs are dropped without running; the highest priority
    // goes first, in the order added among equals.
    std::erase_if(core->waiting, [](const auto& waiting) { return waiting->isCancelled() || waiting->isFinished(); });
    if (core->waiting.empty()) return;
    auto best = core->waiting.begin();
    for (auto it = core->waiting.begin(); it != core->waiting.end(); ++it) {
      // Strictly greater, so the earlier job wins a tie: of priorities 0, 4 and 4 the first 4 is
      // taken.
      if ((*it)->queuePriority() > (*best)->queuePriority()) best = it;
    }
    job = *best;
    core->waiting.erase(best);
    core->running = job;
    std::lock_guard<std::recursive_mutex> guard(job->lock_);
    // Set before the job is posted, so that finish() finds it however quickly the job ends. The
    // weak pointer keeps a job from holding the core alive.
    job->queue_notice_ = [weak = std::weak_ptr<Core>(core), raw = job.get()] {
      std::shared_ptr<Core> alive = weak.lock();
      if (!alive) return;
      {
        std::lock_guard<std::mutex> l(alive->mutex);
        if (alive->running.get() == raw) alive->running.reset();
      }
      alive->changed.notify_all();
      pump(alive);
    };
  }
  core->queue.async([job] { job->start(); });
}

void KRVLogicManager::cancelAllOperations() {
  std::deque<std::shared_ptr<KRVAbstractLogic>> all;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Copied so that the jobs are cancelled without the mutex held. Cancelled ones stay in the
    // list until the next pump().
    all = core_->waiting;
    if (core_->running) all.push_back(core_->running);
  }
  for (auto& job : all) job->cancel();
}

void KRVLogicManager::executeEmergencyLogic(std::shared_ptr<KRVAbstractLogic> logic) {
  if (!logic) return;
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  KRVDebugPrint("[Kravik][Debug] Execute Emergency Logic " + logic->description() + " " +
                std::to_string(logic->logicNumber()) + " " + thread.str());
  // Has to come before the emergency job is added, or it would be cancelled with the rest.
  cancelAllOperations();
  logic->setQueuePriority(KRVQueuePriorityVeryHigh);
  addLogic(logic);
  // Raised before the watchdog starts; lowering it at the end is what tells the watchdog not to
  // abort.
  enable_abort_->store(true);
  abortAfterSendingReportIfNeed();
  std::shared_ptr<KRVMainThreadExecutor> executor = KRVHost::mainThreadExecutor();
  // On the main thread the wait is made directly: posting to that thread and then blocking it
  // would wait forever.
  if (!executor || executor->isMainThread()) {
    waitForEmergencyLogic(logic);
  } else {
    auto done = std::make_shared<std::promise<void>>();
    executor->post([this, logic, done] {
      waitForEmergencyLogic(logic);
      done->set_value();
    });
    done->get_future().wait();  // the watchdog ends the process if this never returns
  }
  enable_abort_->store(false);
}

void KRVLogicManager::waitForEmergencyLogic(const std::shared_ptr<KRVAbstractLogic>& logic) {
  // Two waits of at most a second each, so about two seconds in all. A job that ends sooner wakes
  // the wait through its queue notice.
  for (int check = 0; check < 2; ++check) {
    if (logic->isFinished() && !logic->isExecuting()) return;
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    KRVDebugPrint("[Kravik][Debug] block mainthread 1s for instant crash reporting " + thread.str());
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->changed.wait_for(lock, std::chrono::seconds(1), [&] { return logic->isFinished(); });
  }
  if (logic->isExecuting() || !logic->isFinished()) {
    KRVDebugPrint("[Kravik][Info] Instant Report Timeout! Abort!");
    // Takes effect only if the job has not begun executing, for example because another job still
    // holds the queue.
    logic->cancel();
  }
}

void KRVLogicManager::abortAfterSendingReportIfNeed() {
  uint64_t seconds = abort_timeout_.load();
  if (seconds == 0) return;
  // Holds the flag and not the manager, so the detached thread does not depend on the manager's
  // life. With 5 seconds set, it looks at the flag once, after five sleeps. A timeout of 0 starts
  // no watchdog.
  std::thread([flag = enable_abort_, seconds] {
    for (uint64_t i = 0; i < seconds; ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (flag->load()) std::abort();
  }).detach();
}

}  // namespace kravik
