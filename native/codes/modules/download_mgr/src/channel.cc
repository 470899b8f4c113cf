/*
 * Moves downloads from a queue through pool workers and back to the manager as events. AddTask
 * appends a task, and each ScheduleTask call drops finished tasks, starts at most one waiting task
 * and then delivers what it gathered. The worker checks twice that its task is still wanted before
 * running the transfer, whose callbacks write into the task for the next tick. Pause, Cancel and
 * TakeAll change the list or state under the lock and hand back the transfers for the caller to
 * stop.
 */
#include "channel.h"

#include <algorithm>

#include "log_utils.h"
#include "thread_pool.h"

namespace orbion_mac::modules {
namespace {

// A copy of one task's figures taken under the lock, so delivery needs neither the lock nor the
// task; `result` picks the manager function.
struct Event {
  bool result = false;
  uint32_t task_id = 0;
  DownloadChannel channel = kDownloadChannel0;
  uint32_t user_data = 0;
  uint64_t now = 0;
  uint64_t total = 0;
  uint32_t code = 0;
  std::string message;
};

}  // namespace

void Channel::Init(uint32_t max_running, std::weak_ptr<IInternalCallback> callback) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Starts out as 0, so nothing is scheduled before Init.
  max_running_ = max_running;
  callback_ = std::move(callback);
}

void Channel::AddTask(std::shared_ptr<DownloadTask> task) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  tasks_.push_back(std::move(task));
}

void Channel::ScheduleTask() {
  std::vector<Event> events;
  std::shared_ptr<IInternalCallback> manager;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (tasks_.empty()) return;
    // If the manager is gone, finished tasks are still dropped, but no event is stored and nothing
    // starts, so the delivery loop does not touch a null pointer.
    manager = callback_.lock();
    uint32_t running = 0;
    std::shared_ptr<DownloadTask> candidate;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      DownloadTask& t = **it;
      if (t.state == kTaskFinished) {
        if (manager) events.push_back(Event{true, t.id, t.channel, t.user_data, 0, 0, t.result, t.message});
        it = tasks_.erase(it);
        continue;
      }
      if (t.state == kTaskRunning) {
        if (manager) events.push_back(Event{false, t.id, t.channel, t.user_data, t.downloaded, t.size, 0, {}});
        ++running;
      } else if (t.state == kTaskWaiting && !candidate) {
        // The first waiting task in list order wins. With a limit of 2 and three waiting tasks,
        // two ticks start the first two, and the third starts in the tick that drops a finished
        // one.
        candidate = *it;
      }
      ++it;
    }
    if (candidate && running < max_running_ && manager) {
      // The manager rides along as the keep-alive, so this channel outlives
      // a worker that has not begun yet.
      const uint64_t serial = ++candidate->schedule_serial;
      common::ThreadPool::GetInstance()->AddTask([this, candidate, serial] { WorkProc(candidate, serial); },
                                                 manager);
      // A worker may already have begun, but it needs the lock held here before it looks at the
      // state, so it sees the task as running.
      candidate->state = kTaskRunning;
    }
  }
  // Outside the lock: a listener may pause or cancel (which waits for a
  // transfer that may itself be waiting for this lock).
  for (const Event& e : events) {
    if (e.result) {
      manager->OnResultEvent(e.task_id, e.channel, e.user_data, e.code, e.message);
    } else {
      manager->OnProgressEvent(e.task_id, e.channel, e.user_data, e.now, e.total);
    }
  }
}

void Channel::WorkProc(const std::shared_ptr<DownloadTask>& task, uint64_t schedule_serial) {
  if (!task) {
    LOG_ERROR("[DownloadMgr]WorkProc, task is null");
    return;
  }
  LOG_TRACE("[DownloadMgr]WorkProc, start task, task_id:{}", task->id);
  std::shared_ptr<HttpTask> http;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Paused or cancelled after it was queued: the stop came before there
    // was a transfer to stop, so the run must not begin.
    if (!IsStillScheduled(task, schedule_serial)) return;
    // Made on the first run and reused after a pause, so a later worker can wait for the earlier
    // run to end.
    if (!task->http_task) task->http_task = std::make_shared<HttpTask>(this);
    http = task->http_task;
  }
  // Outside the lock, which the ending run's callbacks take.
  http->WaitUntilIdle();
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The wait may have been long. If worker 1 waits while the task is paused, continued and
    // scheduled again, the serial is now 2, so worker 1 leaves and worker 2 runs it.
    if (!IsStillScheduled(task, schedule_serial)) return;
    // Armed under the lock: a pause or cancel from now on finds the
    // transfer and its stop holds for the run below.
    http->Arm();
  }
  http->StartTask(task->url, task->path, "", task->size, task->id);
  LOG_TRACE("[DownloadMgr]WorkProc, task finished, task_id:{}", task->id);
}

bool Channel::IsStillScheduled(const std::shared_ptr<DownloadTask>& task, uint64_t schedule_serial) {
  // Each test catches a different change: the state shows a pause, the serial a newer hand-over,
  // and the list a cancel, which removes the task without altering its state.
  if (task->state != kTaskRunning || task->schedule_serial != schedule_serial ||
      std::find(tasks_.begin(), tasks_.end(), task) == tasks_.end()) {
    LOG_TRACE("[DownloadMgr]WorkProc, task no longer runs, task_id:{}, state:{}", task->id, task->state);
    return false;
  }
  return true;
}

void Channel::OnProgress(uint32_t task_id, uint64_t now, uint64_t /*total*/) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A late callback for a task already removed finds nothing and is dropped.
  if (auto task = FindLocked(task_id)) task->downloaded = now;
}

void Channel::OnResult(uint32_t task_id, uint32_t error, uint64_t, uint64_t, uint64_t) {
  LOG_KEYINFO("[DownloadMgr]OnResult, task_id:{}, result:{}", task_id, error);
  // The stop came from outside and the task's state is already settled; recording a result here
  // would turn a paused task into a finished one.
  if (error == kTaskStopped) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (auto task = FindLocked(task_id)) {
    task->state = kTaskFinished;
    task->result = error;
  }
}

// The caller must hold the lock; null means the id is not listed.
std::shared_ptr<DownloadTask> Channel::FindLocked(uint32_t task_id) {
  for (const auto& t : tasks_) {
    if (t->id == task_id) return t;
  }
  return nullptr;
}

Channel::Found Channel::Pause(uint32_t task_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Found f;
  auto task = FindLocked(task_id);
  if (!task) return f;
  f.found = true;
  // Taken before the change: pausing a running task reports 1 and leaves the task at 3. A finished
  // task is found but left alone.
  f.state = task->state;
  if (task->state == kTaskWaiting || task->state == kTaskRunning) {
    task->state = kTaskPaused;
    f.to_stop = task->http_task;
  }
  return f;
}

Channel::Found Channel::Continue(uint32_t task_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Found f;
  auto task = FindLocked(task_id);
  if (!task) return f;
  f.found = true;
  f.state = task->state;
  // The task kept its place in the list, so it comes before those queued after it.
  if (task->state == kTaskPaused) task->state = kTaskWaiting;
  return f;
}

Channel::Found Channel::Cancel(uint32_t task_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Found f;
  auto task = FindLocked(task_id);
  if (!task) return f;
  f.found = true;
  f.state = task->state;
  // A finished task stays listed so that the next tick can still deliver its result.
  if (task->state != kTaskFinished) {
    tasks_.erase(std::find(tasks_.begin(), tasks_.end(), task));
    f.to_stop = task->http_task;
    f.path = task->path;
    f.path_key = task->path_key;
  }
  return f;
}

bool Channel::HoldsPath(const std::string& path_key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return std::any_of(tasks_.begin(), tasks_.end(),
                     [&](const auto& t) { return t->state != kTaskFinished && t->path_key == path_key; });
}

std::vector<std::shared_ptr<HttpTask>> Channel::TakeAll() {
  std::vector<std::shared_ptr<DownloadTask>> taken;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Emptying the list also turns away workers that have not armed their transfer yet, as their
    // task is no longer listed.
    taken.swap(tasks_);
  }
  std::vector<std::shared_ptr<HttpTask>> to_stop;
  for (const auto& t : taken) {
    // A worker may be storing the transfer pointer in WorkProc at this moment, so reading it needs
    // the lock.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (t->http_task) to_stop.push_back(t->http_task);
  }
  return to_stop;
}

size_t Channel::TaskCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return tasks_.size();
}

int64_t Channel::StateOf(uint32_t task_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto task = FindLocked(task_id);
  // The states run from 0 to 3, so -1 can't be mistaken for one.
  return task ? static_cast<int64_t>(task->state) : -1;
}

}  // namespace orbion_mac::modules
