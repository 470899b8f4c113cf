#include "kravik/krv_serial_queue.h"

#include <pthread.h>

#include <deque>
#include <future>
#include <mutex>

namespace kravik {

struct KRVSerialQueue::State {
  State(std::string label, KRVWorkerPool& pool) : label(std::move(label)), pool(pool) {
    threadName = this->label.size() > 15 ? this->label.substr(this->label.size() - 15) : this->label;
  }
  const std::string label;
  std::string threadName;
  KRVWorkerPool& pool;
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool draining = false;  // a worker runs (or is about to run) the tasks
};

namespace {

// The queue whose task this thread runs now.
thread_local const KRVSerialQueue::State* t_current = nullptr;
thread_local std::string t_thread_name;

// A worker runs this many tasks of one queue before it lets the other
// queues' work in.
constexpr int kTasksPerTurn = 16;

void NameWorker(const std::string& name) {
  if (name.empty() || t_thread_name == name) return;
  ::pthread_setname_np(::pthread_self(), name.c_str());
  t_thread_name = name;
}

void Drain(const std::shared_ptr<KRVSerialQueue::State>& state) {
  NameWorker(state->threadName);
  const KRVSerialQueue::State* previous = t_current;
  t_current = state.get();
  for (int turn = 0;; ++turn) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->tasks.empty()) {
        state->draining = false;
        break;
      }
      if (turn == kTasksPerTurn) {
        state->pool.submit([state] { Drain(state); });
        break;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
  }
  t_current = previous;
}

// Runs `task` on the calling thread as a task of the queue, which the
// caller has marked draining; then hands what was queued meanwhile to a
// worker.
void RunHere(const std::shared_ptr<KRVSerialQueue::State>& state, const std::function<void()>& task) {
  struct Release {
    const std::shared_ptr<KRVSerialQueue::State>& state;
    const KRVSerialQueue::State* previous = t_current;
    ~Release() {
      t_current = previous;
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->tasks.empty()) {
        state->draining = false;
      } else {
        state->pool.submit([state = state] { Drain(state); });
      }
    }
  } release{state};
  t_current = state.get();
  task();
}

}  // namespace

KRVSerialQueue::KRVSerialQueue(std::string label, KRVWorkerPool& pool)
    : state_(std::make_shared<State>(std::move(label), pool)) {}

KRVSerialQueue::~KRVSerialQueue() {
  if (!isCurrent()) sync([] {});
}

void KRVSerialQueue::async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->draining) return;
    state_->draining = true;
  }
  // The worker holds the state: a queue destroyed from its own task still
  // runs what was queued after that task.
  state_->pool.submit([state = state_] { Drain(state); });
}

void KRVSerialQueue::sync(const std::function<void()>& task) {
  if (isCurrent()) {
    task();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->draining) {
      // Nothing of the queue runs or waits: the task runs here, as the
      // queue's (nothing else of it starts meanwhile), and no worker waits
      // for it.
      state_->draining = true;
      lock.unlock();
      RunHere(state_, task);
      return;
    }
  }
  std::promise<void> done;
  async([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

bool KRVSerialQueue::isCurrent() const { return t_current == state_.get(); }

const std::string& KRVSerialQueue::label() const { return state_->label; }

}  // namespace kravik
