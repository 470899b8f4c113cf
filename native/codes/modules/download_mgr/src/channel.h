#pragma once

// One download channel: its queue of tasks, the per-tick scheduling that
// starts waiting tasks on the worker pool, and the transfer callbacks that
// record progress and results for the next tick.
//
// Threads: ScheduleTask runs on the main thread and calls the manager's
// event functions after releasing the channel lock, so a listener may
// pause, cancel or queue from its callback. Workers run WorkProc and the
// HttpTask callbacks, which take the channel lock. A task's HttpTask is
// stopped (which waits for its run) only outside the channel lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http_task.h"
#include "idownload_mgr.h"

namespace orbion_mac::modules {

enum DownloadTaskState : uint32_t {
  kTaskWaiting = 0,
  kTaskRunning = 1,
  kTaskFinished = 2,
  kTaskPaused = 3,
};

struct DownloadTask {
  uint32_t id = 0;
  uint32_t user_data = 0;
  uint32_t result = 0;
  uint64_t size = 0;
  uint64_t downloaded = 0;
  uint32_t state = kTaskWaiting;
  DownloadChannel channel = kDownloadChannel0;
  std::string url;
  std::string path;
  // The destination as one spelling (absolute, normalised): no two tasks
  // that hold it may run, since they would share its temporary file.
  std::string path_key;
  std::string md5;
  std::string message;
  std::shared_ptr<HttpTask> http_task;
  // Counts the times the task was handed to the pool. Only the worker of
  // the latest hand-over may run it: a pause and a continue can hand it
  // over again while an earlier worker still waits for its previous run.
  uint64_t schedule_serial = 0;
};

// The manager's side of the channels: event delivery to the listeners.
class IInternalCallback {
 public:
  virtual void OnProgressEvent(uint32_t task_id, DownloadChannel channel, uint32_t user_data, uint64_t now,
                               uint64_t total) = 0;
  virtual void OnResultEvent(uint32_t task_id, DownloadChannel channel, uint32_t user_data, uint32_t result,
                             const std::string& message) = 0;

 protected:
  ~IInternalCallback() = default;
};

class Channel : public IHttpTaskListener {
 public:
  // What a lookup by id found; `state` is the state the task had.
  struct Found {
    bool found = false;
    uint32_t state = 0;
    std::shared_ptr<HttpTask> to_stop;  // stop it outside the lock
    std::string path;
    std::string path_key;
  };

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void Init(uint32_t max_running, std::weak_ptr<IInternalCallback> callback);
  void AddTask(std::shared_ptr<DownloadTask> task);
  void ScheduleTask();

  // Waiting or running: paused, with its transfer to stop.
  Found Pause(uint32_t task_id);
  // Paused: waiting again.
  Found Continue(uint32_t task_id);
  // Anything but finished: removed, with its transfer to stop.
  Found Cancel(uint32_t task_id);
  // Takes every task out of the list; their transfers are to be stopped.
  std::vector<std::shared_ptr<HttpTask>> TakeAll();

  // A task that has not finished holds the destination (waiting, running
  // or paused: each owns the temporary file).
  bool HoldsPath(const std::string& path_key);

  // For tests and logs: tasks held, and the state of one (-1 when absent).
  size_t TaskCount();
  int64_t StateOf(uint32_t task_id);

  void OnProgress(uint32_t task_id, uint64_t now, uint64_t total) override;
  void OnResult(uint32_t task_id, uint32_t error, uint64_t start, uint64_t current, uint64_t block) override;

 private:
  void WorkProc(const std::shared_ptr<DownloadTask>& task, uint64_t schedule_serial);
  // Under the lock: the task still runs, is still listed and was not handed
  // to the pool again since `schedule_serial`.
  bool IsStillScheduled(const std::shared_ptr<DownloadTask>& task, uint64_t schedule_serial);
  std::shared_ptr<DownloadTask> FindLocked(uint32_t task_id);

  uint32_t max_running_ = 0;
  std::vector<std::shared_ptr<DownloadTask>> tasks_;
  std::recursive_mutex lock_;
  std::weak_ptr<IInternalCallback> callback_;
};

}  // namespace orbion_mac::modules
