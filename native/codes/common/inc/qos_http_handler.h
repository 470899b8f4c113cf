#pragma once

// The QoS upload worker. Callers hand it records on any thread; it queues
// them and runs one worker thread of its own, launched by the first record,
// that turns queued records into multipart posts (one field "pqos" holding
// "pqos=" and the record's JSON) on one libcurl multi handle, logs each
// result and forgets it: no retry, nothing on disk.
//
// Threads: the queue, the endpoint and the worker's phase are guarded by
// the state lock, and every change of them is signalled on one condition
// variable; the transfers belong to the worker thread alone. The worker's
// launch and its release (WaitForStop, stop, destructor) are serialised by
// the worker lock, so at most one worker exists. Lock order: worker lock,
// then state lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "log_throttle.h"
#include "qos_command.h"

namespace common {

class QosTransfers;

// libcurl body callback of one post (its QosTransfer): appends to the
// transfer's response, up to kQosResponseKeep bytes, and ends the transfer
// when the answer runs past them.
size_t write_response_data(char* data, size_t size, size_t count, void* transfer);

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

  // Records waiting for the worker. While the collector cannot be reached
  // they come faster than they leave (the worker starts one post a pass),
  // so the oldest are dropped beyond this many (about 1.4 kB each).
  static constexpr std::size_t kMaxQueuedReports = 1024;

  explicit QosHttpHandler(std::size_t max_queued = kMaxQueuedReports);
  // As stop(), then queued records are discarded unsent.
  ~QosHttpHandler();
  QosHttpHandler(const QosHttpHandler&) = delete;
  QosHttpHandler& operator=(const QosHttpHandler&) = delete;

  void SetQoswebDomain(const std::string& domain);
  // Queues a copy (dropping the oldest queued record when the queue is
  // full) and makes sure a worker runs. False when no worker could be
  // started (the record stays queued for the next one).
  bool Report(const QOSREP& record);
  // Hands every queued record to libcurl and lets the transfers run for at
  // most `ms` (0: stop at the next pass), then ends the worker. True when
  // no transfer had to be abandoned.
  bool WaitForStop(uint32_t ms);
  void stop();

  // The body of one post: "pqos=" followed by the record's compact JSON.
  static std::string ConvertQosToJsonString(const QOSREP& record);

 private:
  // The worker's life. Only callers move it out of kSending and kFlushing;
  // only the worker moves it to kEnded.
  enum class Phase {
    kNoWorker,  // none launched, or the last one released
    kSending,   // one queued record per pass becomes a post
    kFlushing,  // every queued record becomes a post; ends when none is in
                // flight or when the countdown has run out
    kStopping,  // ends at its next pass, abandoning what is in flight
    kEnded,     // ended, not yet released
  };

  // What one pass of the worker takes from the shared state.
  struct Pass {
    Phase phase = Phase::kNoWorker;
    uint32_t countdown_ms = 0;
    std::string endpoint;
    std::list<TaskInfo> records;
  };

  bool LaunchWorker();
  // Ends a worker (ms > 0: after a final flush of at most ms) and releases
  // it; whether it had to abandon transfers.
  bool EndAndRelease(uint32_t ms);
  void WorkerProc();
  // Takes a pass's records (one, or all in a flush) and, in a flush, counts
  // the time since the last flush pass off the countdown.
  Pass BeginPass(std::optional<std::chrono::steady_clock::time_point>* last_flush_pass);
  // Starts the record's post; when no post is left running after that,
  // OnEnd.
  void PushTask(QosTransfers& transfers, const QOSREP& record, const std::string& endpoint);
  // Drives the transfers for a short while, or sleeps while there are none;
  // when no post is left running after that, OnEnd.
  void Step(QosTransfers& transfers);
  // The ERROR line of a pass (SyncTask, or FlushTask in a final flush) that
  // failed to take or hand over its records.
  static void LogTaskException(Phase phase, const std::exception& e);
  void SleepIdle();
  // Marks the worker ended. With `unless_queued`, records queued since the
  // pass began keep it going instead (false).
  bool MarkEnded(bool abandoned, bool unless_queued);
  void OnEnd(QosTransfers& transfers);
  void OnPerformError(QosTransfers& transfers);
  // The count of dropped records that no line has told yet.
  void LogDroppedRest();

  std::mutex worker_mutex_;
  std::thread worker_;

  const std::size_t max_queued_;

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::list<TaskInfo> queue_;
  // Records dropped from a full queue: logged within the family's budget
  // of log bytes, then counted; the count told with the next one logged
  // and when the worker is stopped.
  LogThrottle dropped_;
  std::string endpoint_;
  Phase phase_ = Phase::kNoWorker;
  // The final flush's time left; it stays in force for a worker launched
  // after a flush that ended early.
  uint32_t countdown_ms_ = 0;
  // The last worker ended with transfers in flight.
  bool abandoned_ = false;

  // Numbers the posts from 1 on: one worker at a time uses it.
  uint32_t sequence_ = 0;
};

}  // namespace common
