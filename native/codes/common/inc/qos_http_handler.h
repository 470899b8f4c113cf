#pragma once

// The QoS upload worker. Callers hand it records on any thread; it queues
// them and runs one worker thread of its own, launched by the first record,
// that turns queued records into multipart posts (one field "pqos" holding
// "pqos=" and the record's JSON) on one libcurl multi handle, logs each
// result and forgets it: no retry, nothing on disk.
//
// Threads: the queue, the worker's life flags and the endpoint are guarded
// by the queue lock; the multi handle, the transfer list and the sequence
// counter belong to the worker thread alone. The worker's launch and its
// release (WaitForStop, stop, destructor) are serialised by the worker lock,
// so at most one worker exists. Lock order: worker lock, then queue lock.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qos_command.h"

namespace common {

// One transfer in flight (defined with the worker).
struct HttpTask_t;

// libcurl body callback: appends to the HttpTask_t's response, up to
// kQosResponseKeep bytes.
size_t write_response_data(char* data, size_t size, size_t count, void* task);

// The collector's answer is only logged (and a log line holds at most 2047
// bytes), so no more than this much of it is kept, however much it sends.
inline constexpr size_t kQosResponseKeep = 4096;
// Appends as much of the n bytes as still fits under kQosResponseKeep.
void KeepResponseBytes(std::string* kept, const char* data, size_t n);

class QosHttpHandler {
 public:
  struct TaskInfo {
    QOSREP record;
  };

  QosHttpHandler();
  // As stop(), then queued records are discarded unsent.
  ~QosHttpHandler();
  QosHttpHandler(const QosHttpHandler&) = delete;
  QosHttpHandler& operator=(const QosHttpHandler&) = delete;

  void SetQoswebDomain(const std::string& domain);
  // Queues a copy and makes sure a worker runs. False when the record could
  // not be queued or no worker could be started.
  bool Report(const QOSREP& record);
  // Hands every queued record to libcurl and lets the transfers run for at
  // most `ms` (0: stop at the next pass, waiting up to 2000 ms), then ends
  // the worker. True when no transfer had to be abandoned.
  bool WaitForStop(uint32_t ms);
  void stop();

  // The body of one post: "pqos=" followed by the record's compact JSON.
  static std::string ConvertQosToJsonString(const QOSREP& record);

 private:
  void WorkerProc();
  void SyncTask();
  void FlushTask();
  bool PushTask(const QOSREP& record);
  bool Step();
  void Perform();
  void OnEnd();
  void OnPerformError();
  void LogTasksStatus();
  void Cleanup();
  // Marks the worker ended unless records arrived since its last flush;
  // false (keep going) when they did.
  bool EndWorkerUnlessQueued(bool force);
  void SleepIdle();

  std::mutex worker_mutex_;
  std::thread worker_;

  std::mutex queue_mutex_;
  std::condition_variable wake_;         // idle sleep ends early on news
  std::condition_variable worker_ended_;
  std::list<TaskInfo> queue_;
  bool worker_alive_ = false;
  std::string endpoint_;

  std::atomic<bool> stop_{true};
  std::atomic<uint32_t> countdown_{0};
  bool timed_out_ = false;

  // The multi handle, the transfers and the sequence counter: worker
  // thread only.
  struct WorkerState;
  std::unique_ptr<WorkerState> state_;
};

}  // namespace common
