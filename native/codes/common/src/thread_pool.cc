#include "thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "log_utils.h"
#include "kravik/krv_crash_handler.h"

namespace common {

namespace {

constexpr std::size_t kMinWorkers = 16;

// Runs a task, logging instead of letting an exception end the thread (and
// with it the process) or skip the work queued behind it.
void RunGuarded(const std::function<void()>& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    LOG_ERROR("[GSThreadPool]{}, task threw: {}", where, e.what());
  } catch (...) {
    LOG_ERROR("[GSThreadPool]{}, task threw an unknown exception", where);
  }
}

}  // namespace

std::size_t ThreadPoolWorkerCount(unsigned hardware_threads) {
  return std::max<std::size_t>(hardware_threads, kMinWorkers);
}

class ThreadPool::Pimpl {
 public:
  struct task_info_t {
    std::function<void()> function;
    std::shared_ptr<void> keep_alive;
  };

  ~Pimpl() { Stop(); }

  void Initialize() {
    unsigned hardware = std::thread::hardware_concurrency();
    LOG_TRACE("[GSThreadPool]Initialize, system_thread_count = [{}]", hardware);
    if (!workers.empty()) {
      LOG_ERROR("[GSThreadPool]Initialize, workers exist already, count = [{}]", workers.size());
      return;
    }
    std::size_t count = ThreadPoolWorkerCount(hardware);
    {
      std::lock_guard<std::mutex> guard(queue_lock);
      stop = false;
    }
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([this] { WorkThread(); });
    }
  }

  void AddTask(std::function<void()> task, std::shared_ptr<void> keep_alive) {
    if (stop) return;
    std::lock_guard<std::mutex> guard(queue_lock);
    // Checked again under the lock: a task queued after Finalize emptied the
    // queue would otherwise wait there, unrun, until the pool is destroyed.
    if (stop) return;
    queue.push_back(task_info_t{std::move(task), std::move(keep_alive)});
    LOG_TRACE("[GSThreadPool]AddTask, size = [{}]", queue.size());
    wake.notify_one();
  }

  void AddSyncTask(std::function<void()>&& task, std::shared_ptr<void> keep_alive) {
    std::lock_guard<std::mutex> guard(main_lock);
    if (task) main_tasks.push_back(std::move(task));
    if (keep_alive) release_list.push_back(std::move(keep_alive));
  }

  void Update() {
    std::list<std::function<void()>> tasks;
    std::list<std::shared_ptr<void>> releases;
    {
      std::lock_guard<std::mutex> guard(main_lock);
      if (main_tasks.empty() && release_list.empty()) return;
      tasks.swap(main_tasks);
      releases.swap(release_list);
    }
    for (const auto& task : tasks) {
      if (!task) continue;
      LOG_TRACE("[GSThreadPool]Update, run...");
      RunGuarded(task, "Update");
    }
    while (!releases.empty()) releases.pop_front();
    tasks.clear();
  }

  void Finalize() {
    if (current_pool == this) {
      LOG_ERROR("[GSThreadPool]Finalize, called from a worker of this pool; ignored");
      return;
    }
    Stop();
    LOG_TRACE("[GSThreadPool]Finalize");
  }

 private:
  void WorkThread() {
    // A stack overflow in a task is reported only with an alternate signal stack.
    kravik::KRVCrashThreadStack crash_stack;
    current_pool = this;
    while (!stop) {
      task_info_t task;
      {
        std::unique_lock<std::mutex> guard(queue_lock);
        wake.wait(guard, [this] { return stop || !queue.empty(); });
        if (stop || queue.empty()) break;
        task = std::move(queue.front());
        queue.pop_front();
      }
      RunGuarded(task.function, "WorkThread");
      if (task.keep_alive) {
        std::lock_guard<std::mutex> guard(main_lock);
        release_list.push_back(std::move(task.keep_alive));
      }
      // The function goes here, on the worker, with whatever it captured.
      task.function = nullptr;
    }
    LOG_TRACE("[GSThreadPool]WorkThread, exit");
  }

  // Ends the workers and drops the queued worker tasks.
  void Stop() {
    {
      // Set under the lock so that no worker can test the flag, miss it and
      // then sleep through the wake-up below.
      std::lock_guard<std::mutex> guard(queue_lock);
      stop = true;
    }
    wake.notify_all();
    for (auto& worker : workers) {
      if (worker.joinable()) worker.join();
    }
    workers.clear();
    std::deque<task_info_t> dropped;
    {
      std::lock_guard<std::mutex> guard(queue_lock);
      dropped.swap(queue);
    }
    // Destroyed outside the lock: a dropped task's captures may queue work
    // from their destructors.
    dropped.clear();
  }

  static thread_local Pimpl* current_pool;

  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  std::condition_variable wake;
  std::mutex queue_lock;
  std::mutex main_lock;
  std::deque<task_info_t> queue;
  std::list<std::function<void()>> main_tasks;
  std::list<std::shared_ptr<void>> release_list;
};

thread_local ThreadPool::Pimpl* ThreadPool::Pimpl::current_pool = nullptr;

ThreadPool* ThreadPool::GetInstance() {
  static ThreadPool instance;
  return &instance;
}

ThreadPool::ThreadPool() : pimpl_(std::make_shared<Pimpl>()) {}

ThreadPool::~ThreadPool() = default;

void ThreadPool::Initialize() {
  if (pimpl_) pimpl_->Initialize();
}

void ThreadPool::AddTask(std::function<void()> task, std::shared_ptr<void> keep_alive) {
  if (pimpl_) pimpl_->AddTask(std::move(task), std::move(keep_alive));
}

void ThreadPool::AddSyncTask(std::function<void()>&& task, std::shared_ptr<void> keep_alive) {
  if (pimpl_) pimpl_->AddSyncTask(std::move(task), std::move(keep_alive));
}

void ThreadPool::Update() {
  if (pimpl_) pimpl_->Update();
}

void ThreadPool::Finalize() {
  if (pimpl_) pimpl_->Finalize();
}

}  // namespace common
