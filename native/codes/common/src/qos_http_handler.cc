/*
 * Queues report records and posts them as JSON from one background worker, which the first report
 * starts. Each worker pass takes a snapshot of phase, endpoint and due records under state_mutex_,
 * then talks to libcurl without that lock, so callers never wait on the network. A stop either
 * flushes against a countdown or ends at the next pass, and then joins the thread. worker_mutex_
 * guards starting and joining, state_mutex_ guards the queue, phase and countdown; where both are
 * held, worker_mutex_ is taken first.
 */
#include "qos_http_handler.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "json_utils.h"
#include "kravik/krv_crash_handler.h"
#include "log_utils.h"
#include "qos_transfers.h"

namespace common {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdleSleep = std::chrono::seconds(1);
// A notify does not interrupt the wait on sockets, so with posts in flight a new record or a stop
// may go unseen for up to this long.
constexpr int kPollMs = 50;

void LogDropped(const LogThrottle::Tally& tally) {
  LOG_ERROR("[Qos_http_handler]queue full: dropped {} more of the oldest reports, {} in all", tally.Held(),
            tally.total);
}

}  // namespace

QosHttpHandler::QosHttpHandler(std::size_t max_queued)
    : max_queued_(std::max<std::size_t>(max_queued, 1)) {}

QosHttpHandler::~QosHttpHandler() {
  // The worker uses this object's members, so it must be joined before any of them go.
  stop();
  std::lock_guard<std::mutex> lock(state_mutex_);
  queue_.clear();
}

void QosHttpHandler::SetQoswebDomain(const std::string& domain) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  endpoint_ = domain;
}

bool QosHttpHandler::Report(const QOSREP& record) {
  bool worker_runs = false;
  std::optional<int32_t> dropped;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // With a limit of 100 and 100 waiting, the front goes and the new record makes it 100 again.
    // The limit is at least 1, so front() has an element here.
    if (queue_.size() >= max_queued_) {
      dropped = queue_.front().record.QosID;
      queue_.pop_front();
    }
    queue_.push_back(TaskInfo{record});
    // Read under the same lock as the push. A flushing worker checks the queue under this lock
    // before it ends, so either it sees the record or this call sees kEnded and starts another
    // worker.
    worker_runs = phase_ != Phase::kNoWorker && phase_ != Phase::kEnded;
  }
  state_changed_.notify_all();
  if (dropped) {
    dropped_.Log(
        0,
        [&] {
          LOG_ERROR("[Qos_http_handler]queue full ({} reports): the oldest dropped, qos id={}", max_queued_,
                    *dropped);
        },
        LogDropped);
  }
  LOG_TRACE("[Qos_http_handler]report qos id={}", record.QosID);
  return worker_runs || LaunchWorker();
}

bool QosHttpHandler::LaunchWorker() {
  std::lock_guard<std::mutex> worker_lock(worker_mutex_);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Checked again because two reports may both have found no worker; the second to get
    // worker_mutex_ finds the first one's thread and starts none.
    if (phase_ != Phase::kNoWorker && phase_ != Phase::kEnded) return true;
  }
  // A worker that ended by itself is released before the next one starts.
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Time left over from an earlier flush carries on: if 3000 ms were given and 400 used, a worker
  // started by a late report flushes with about 2600 ms.
  phase_ = countdown_ms_ > 0 ? Phase::kFlushing : Phase::kSending;
  abandoned_ = false;
  try {
    worker_ = std::thread([this] { WorkerProc(); });
  } catch (const std::system_error& e) {
    phase_ = Phase::kNoWorker;
    LOG_ERROR("[Qos_http_handler]Report exception:{}", e.what());
    return false;
  }
  return true;
}

void QosHttpHandler::LogDroppedRest() { dropped_.TellRest(LogDropped); }

// Returns true when nothing was in flight at the end, or when there was no worker to join. A
// timeout of 0 does not flush: it ends the worker at its next pass.
bool QosHttpHandler::WaitForStop(uint32_t ms) {
  LOG_TRACE("[Qos_http_handler] WaitForStop begin (timeout:{}): ", ms);
  LogDroppedRest();
  std::lock_guard<std::mutex> worker_lock(worker_mutex_);
  if (!worker_.joinable()) {
    LOG_TRACE("[Qos_http_handler] WaitForStop end return true");
    return true;
  }
  const bool abandoned = EndAndRelease(ms);
  LOG_TRACE("[Qos_http_handler] WaitForStop end (timeout_stopped:{}): ", abandoned ? "true" : "false");
  return !abandoned;
}

void QosHttpHandler::stop() {
  LogDroppedRest();
  std::lock_guard<std::mutex> worker_lock(worker_mutex_);
  if (worker_.joinable()) EndAndRelease(0);
}

// The caller holds worker_mutex_ through the join, so a second stop, or a report that needs a new
// worker, waits here. The worker never takes that mutex, so the join cannot deadlock on it.
bool QosHttpHandler::EndAndRelease(uint32_t ms) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (ms > 0) countdown_ms_ = ms;
    if (phase_ == Phase::kSending || phase_ == Phase::kFlushing) {
      phase_ = ms > 0 ? Phase::kFlushing : Phase::kStopping;
    }
  }
  state_changed_.notify_all();
  // The worker ends by itself: at its next pass, or when its flush is done
  // or its countdown has run out.
  worker_.join();
  // Read after the join, so this is the worker's final word on whether posts were cut off.
  std::lock_guard<std::mutex> lock(state_mutex_);
  phase_ = Phase::kNoWorker;
  return abandoned_;
}

void QosHttpHandler::WorkerProc() {
  // A stack overflow here is reported only with an alternate signal stack.
  kravik::KRVCrashThreadStack crash_stack;
  LOG_TRACE("[Qos_http_handler] worker start");
  QosTransfers transfers;
  std::optional<Clock::time_point> last_flush_pass;
  Phase last_phase = Phase::kSending;
  for (;;) {
    // If BeginPass throws, the pass goes on with the last known phase and no records, and the
    // posts in flight are still served.
    Pass pass{last_phase, 0, {}, {}};
    try {
      pass = BeginPass(&last_flush_pass);
    } catch (const std::exception& e) {
      LogTaskException(last_phase, e);
    }
    last_phase = pass.phase;
    if (pass.phase == Phase::kStopping) {
      // Records still queued are not sent on this path; they stay in the queue for a later worker
      // or the destructor.
      MarkEnded(!transfers.empty(), false);
      OnEnd(transfers);
      return;
    }
    try {
      for (const TaskInfo& task : pass.records) PushTask(transfers, task.record, pass.endpoint);
    } catch (const std::exception& e) {
      // The records of this pass that have no post yet are lost (no retry).
      LogTaskException(pass.phase, e);
    }
    Step(transfers);
    if (pass.phase != Phase::kFlushing) continue;
    LOG_TRACE("[Qos_http_handler] wait for timeout,counting_stop_ms={}", pass.countdown_ms);
    if (transfers.empty() || pass.countdown_ms == 0) {
      // A record that came in since this pass began is sent before the end.
      if (!MarkEnded(!transfers.empty(), transfers.empty())) continue;
      OnEnd(transfers);
      return;
    }
  }
}

QosHttpHandler::Pass QosHttpHandler::BeginPass(std::optional<Clock::time_point>* last_flush_pass) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  Pass pass{phase_, 0, endpoint_, {}};
  // While sending, one record is taken per pass, so posts already in flight are served between two
  // new ones.
  if (phase_ == Phase::kSending && !queue_.empty()) {
    // SyncTask: the oldest record.
    pass.records.splice(pass.records.end(), queue_, queue_.begin());
  } else if (phase_ == Phase::kFlushing) {
    // FlushTask: every record, and the countdown runs from the first pass.
    pass.records.swap(queue_);
    const Clock::time_point now = Clock::now();
    const uint64_t elapsed =
        last_flush_pass->has_value()
            ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - **last_flush_pass).count())
            : 0;
    *last_flush_pass = now;
    // The first pass subtracts nothing. If the next one comes 50 ms later, 3000 becomes 2950; an
    // elapsed time above the rest gives 0 instead of wrapping round.
    countdown_ms_ = countdown_ms_ > elapsed ? static_cast<uint32_t>(countdown_ms_ - elapsed) : 0;
    pass.countdown_ms = countdown_ms_;
  }
  return pass;
}

void QosHttpHandler::LogTaskException(Phase phase, const std::exception& e) {
  if (phase == Phase::kFlushing) {
    LOG_ERROR("[Qos_http_handler]FlushTask exception:{}", e.what());
  } else {
    LOG_ERROR("[Qos_http_handler]SyncTask exception:{}", e.what());
  }
}

void QosHttpHandler::PushTask(QosTransfers& transfers, const QOSREP& record, const std::string& endpoint) {
  // A record whose post cannot be made is lost (no retry).
  if (transfers.Push(endpoint, ConvertQosToJsonString(record), ++sequence_, record.QosID) && !transfers.running()) {
    OnEnd(transfers);
  }
}

void QosHttpHandler::Step(QosTransfers& transfers) {
  if (transfers.empty()) {
    SleepIdle();
    return;
  }
  if (!transfers.Step(kPollMs)) {
    OnPerformError(transfers);
  } else if (!transfers.running()) {
    // Every post has ended (each was logged as it ended): the multi handle
    // goes too, and the next post makes a new one.
    OnEnd(transfers);
  }
}

void QosHttpHandler::SleepIdle() {
  std::unique_lock<std::mutex> lock(state_mutex_);
  // The predicate is checked before sleeping, so a flush, a stop or a waiting record returns at
  // once and a notify sent just before the wait is not missed.
  state_changed_.wait_for(lock, kIdleSleep, [&] { return phase_ != Phase::kSending || !queue_.empty(); });
}

// With unless_queued, the test for an empty queue and the change to kEnded happen under one lock,
// so no record can slip in between them.
bool QosHttpHandler::MarkEnded(bool abandoned, bool unless_queued) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (unless_queued && !queue_.empty()) return false;
  phase_ = Phase::kEnded;
  abandoned_ = abandoned;
  return true;
}

void QosHttpHandler::OnPerformError(QosTransfers& transfers) {
  LOG_TRACE("[Qos_http_handler] curl multi perform error.");
  OnEnd(transfers);
}

void QosHttpHandler::OnEnd(QosTransfers& transfers) {
  LOG_TRACE("[Qos_http_handler] OnEnd.");
  // Status is read from the live handles, so it has to be logged before Cleanup releases them.
  transfers.LogTasksStatus();
  LOG_TRACE("[Qos_http_handler] Cleanup.");
  transfers.Cleanup();
}

std::string QosHttpHandler::ConvertQosToJsonString(const QOSREP& record) {
  Json::Value comm(Json::objectValue);
  // The clamp keeps the loops inside the record's fixed arrays; a count of zero or less leaves the
  // list out.
  int int_num = std::clamp(record.IntNum, 0, QOSREP::kMaxInts);
  int str_num = std::clamp(record.StrNum, 0, QOSREP::kMaxStrs);
  if (int_num > 0) {
    Json::Value ints(Json::arrayValue);
    for (int i = 0; i < int_num; ++i) ints.append(record.IntList[i]);
    comm["IntList"] = ints;
  }
  comm["IntNum"] = record.IntNum;
  if (str_num > 0) {
    Json::Value strs(Json::arrayValue);
    for (int i = 0; i < str_num; ++i) strs.append(QosSlotText(record.StrList[i]));
    comm["StrList"] = strs;
  }
  comm["StrNum"] = record.StrNum;

  Json::Value qos(Json::objectValue);
  qos["AppendDesc"]["Comm"] = comm;
  qos["AppendDescFlag"] = 2;
  qos["QosID"] = record.QosID;
  qos["QosVal"] = 0;

  Json::Value root(Json::objectValue);
  Json::Value& rep = root["Body"]["QOSRep"];
  rep["BusinessID"] = 1;
  rep["Flag"] = 1;
  rep["QosList"] = Json::Value(Json::arrayValue);
  rep["QosList"].append(qos);
  rep["QosNum"] = 1;
  root["Head"]["Cmd"] = 5;
  return "pqos=" + JsonCppStringfy(root);
}

}  // namespace common
