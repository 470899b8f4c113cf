#include "qos_http_handler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

#include "curl_support.h"
#include "json_utils.h"
#include "log_utils.h"

namespace common {
namespace {

// A report is small; a collector that takes longer than this is abandoned.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 30;
constexpr auto kIdleSleep = std::chrono::seconds(1);
constexpr auto kNoSocketSleep = std::chrono::milliseconds(100);
constexpr int kSelectMs = 50;
constexpr uint32_t kStopWaitMs = 2000;

uint32_t SteadyMs() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

struct HttpTask_t {
  curl::EasyPtr handle;
  curl::MimePtr form;
  std::string response;
  int32_t response_code = 0;
  uint32_t sequence = 0;
  int32_t qos_id = 0;
};

struct QosHttpHandler::WorkerState {
  curl::MultiPtr multi;
  std::list<HttpTask_t> transfers;
  uint32_t sequence = 0;
};

void KeepResponseBytes(std::string* kept, const char* data, size_t n) {
  if (data == nullptr || kept->size() >= kQosResponseKeep) return;
  kept->append(data, std::min(n, kQosResponseKeep - kept->size()));
}

size_t write_response_data(char* data, size_t size, size_t count, void* task) {
  if (task == nullptr) return 0;
  // Bytes beyond what is kept are taken and dropped: the transfer goes on
  // to its end (and its status), only the memory is bounded.
  KeepResponseBytes(&static_cast<HttpTask_t*>(task)->response, data, size * count);
  return size * count;
}

QosHttpHandler::QosHttpHandler() : state_(std::make_unique<WorkerState>()) {}

QosHttpHandler::~QosHttpHandler() {
  stop();
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.clear();
  // The worker has been joined, so its state is ours now.
  if (state_->multi || !state_->transfers.empty()) Cleanup();
}

void QosHttpHandler::SetQoswebDomain(const std::string& domain) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  endpoint_ = domain;
}

bool QosHttpHandler::Report(const QOSREP& record) {
  try {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(TaskInfo{record});
  } catch (const std::exception& e) {
    LOG_ERROR("[Qos_http_handler]Report exception:{}", e.what());
    return false;
  }
  wake_.notify_all();
  LOG_TRACE("[Qos_http_handler]report qos id={}", record.QosID);

  std::lock_guard<std::mutex> worker_lock(worker_mutex_);
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (worker_alive_) return true;
    worker_alive_ = true;
  }
  // A worker that ended by itself is released before the next one starts.
  if (worker_.joinable()) worker_.join();
  stop_ = false;
  try {
    worker_ = std::thread([this] { WorkerProc(); });
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      worker_alive_ = false;
    }
    LOG_ERROR("[Qos_http_handler]Report exception:{}", e.what());
    return false;
  }
  return true;
}

bool QosHttpHandler::WaitForStop(uint32_t ms) {
  LOG_TRACE("[Qos_http_handler] WaitForStop begin (timeout:{}): ", ms);
  std::lock_guard<std::mutex> worker_lock(worker_mutex_);
  if (!worker_.joinable()) {
    LOG_TRACE("[Qos_http_handler] WaitForStop end return true");
    return true;
  }
  if (ms > 0) {
    countdown_ = ms;
  } else {
    stop_ = true;
  }
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    wake_.notify_all();
    worker_ended_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : kStopWaitMs), [&] { return !worker_alive_; });
  }
  // The worker ends by itself soon after its countdown runs out.
  worker_.join();
  LOG_TRACE("[Qos_http_handler] WaitForStop end (timeout_stopped:{}): ", timed_out_ ? "true" : "false");
  return !timed_out_;
}

void QosHttpHandler::stop() {
  std::lock_guard<std::mutex> worker_lock(worker_mutex_);
  stop_ = true;
  if (!worker_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    wake_.notify_all();
    worker_ended_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return !worker_alive_; });
  }
  worker_.join();
}

bool QosHttpHandler::EndWorkerUnlessQueued(bool force) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (!force && !queue_.empty()) return false;
  worker_alive_ = false;
  worker_ended_.notify_all();
  return true;
}

void QosHttpHandler::WorkerProc() {
  LOG_TRACE("[Qos_http_handler] worker start");
  timed_out_ = false;
  bool last_step = false;
  bool first_flush_pass = true;
  uint32_t last_flush_ms = 0;
  for (;;) {
    if (stop_) {
      timed_out_ = last_step;
      OnEnd();
      EndWorkerUnlessQueued(true);
      return;
    }
    if (countdown_ == 0) {
      SyncTask();
      last_step = Step();
      continue;
    }
    FlushTask();
    last_step = Step();
    LOG_TRACE("[Qos_http_handler] wait for timeout,counting_stop_ms={}", countdown_.load());
    if (!last_step) {
      timed_out_ = false;
      OnEnd();
      // A record that came in after the flush is sent before the worker ends.
      if (EndWorkerUnlessQueued(false)) {
        stop_ = true;
        return;
      }
      continue;
    }
    uint32_t now = SteadyMs();
    uint32_t elapsed = (first_flush_pass || now < last_flush_ms) ? 0 : now - last_flush_ms;
    first_flush_pass = false;
    last_flush_ms = now;
    uint32_t left = countdown_;
    if (left > elapsed) {
      countdown_ = left - elapsed;
      continue;
    }
    countdown_ = 0;
    stop_ = true;
    timed_out_ = true;
    OnEnd();
    EndWorkerUnlessQueued(true);
    return;
  }
}

void QosHttpHandler::SyncTask() {
  std::optional<QOSREP> record;
  try {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!queue_.empty()) {
      record = queue_.front().record;
      queue_.pop_front();
    }
  } catch (const std::exception& e) {
    LOG_ERROR("[Qos_http_handler]SyncTask exception:{}", e.what());
  }
  if (record) PushTask(*record);
}

void QosHttpHandler::FlushTask() {
  std::list<TaskInfo> taken;
  try {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    taken.swap(queue_);
  } catch (const std::exception& e) {
    LOG_ERROR("[Qos_http_handler]FlushTask exception:{}", e.what());
  }
  for (const TaskInfo& t : taken) PushTask(t.record);
}

bool QosHttpHandler::PushTask(const QOSREP& record) {
  WorkerState& s = *state_;
  if (!s.multi) {
    curl::EnsureGlobalInit();
    s.multi.reset(curl_multi_init());
  }
  curl::EasyPtr handle = curl::NewEasy();
  if (!s.multi || !handle) return false;

  std::string endpoint;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    endpoint = endpoint_;
  }
  HttpTask_t& task = s.transfers.emplace_back();
  task.sequence = ++s.sequence;
  task.qos_id = record.QosID;
  task.handle = std::move(handle);
  CURL* h = task.handle.get();

  std::string body = ConvertQosToJsonString(record);
  task.form.reset(curl_mime_init(h));
  curl_mimepart* part = task.form ? curl_mime_addpart(task.form.get()) : nullptr;
  if (part != nullptr) {
    curl_mime_name(part, "pqos");
    curl_mime_data(part, body.data(), body.size());
  }

  curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_MIMEPOST, task.form.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_response_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &task);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl::ApplySafety(h, std::string());

  CURLMcode added = part != nullptr ? curl_multi_add_handle(s.multi.get(), h) : CURLM_OUT_OF_MEMORY;
  if (added != CURLM_OK) {
    LOG_ERROR("[Qos_http_handler]PushTask, hand-over to the multi handle failed, seq={}, qos_id={}, code={}",
              task.sequence, task.qos_id, static_cast<int>(added));
    task.handle.reset();
    task.form.reset();
    s.transfers.pop_back();
    return false;
  }
  LOG_TRACE("[Qos_http_handler] PushTask success, seq={}, qos_id={}", task.sequence, task.qos_id);
  Perform();
  return true;
}

void QosHttpHandler::Perform() {
  int running = 0;
  while (curl_multi_perform(state_->multi.get(), &running) == CURLM_CALL_MULTI_PERFORM) {
  }
  if (running == 0) OnEnd();
}

void QosHttpHandler::SleepIdle() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  wake_.wait_for(lock, kIdleSleep, [&] { return stop_ || countdown_ != 0 || !queue_.empty(); });
}

bool QosHttpHandler::Step() {
  WorkerState& s = *state_;
  if (s.transfers.empty()) {
    SleepIdle();
    return false;
  }
  if (!s.multi) {
    OnPerformError();
    return true;
  }
  fd_set read_fds, write_fds, error_fds;
  FD_ZERO(&read_fds);
  FD_ZERO(&write_fds);
  FD_ZERO(&error_fds);
  int max_fd = -1;
  curl_multi_fdset(s.multi.get(), &read_fds, &write_fds, &error_fds, &max_fd);
  if (max_fd < 0) {
    std::this_thread::sleep_for(kNoSocketSleep);
  } else {
    // curl_multi_wait polls the same sockets without select()'s descriptor limit.
    int ready = 0;
    if (curl_multi_wait(s.multi.get(), nullptr, 0, kSelectMs, &ready) != CURLM_OK) {
      OnPerformError();
      return true;
    }
  }
  Perform();
  return true;
}

void QosHttpHandler::OnPerformError() {
  LOG_TRACE("[Qos_http_handler] curl multi perform error.");
  OnEnd();
}

void QosHttpHandler::OnEnd() {
  LOG_TRACE("[Qos_http_handler] OnEnd.");
  LogTasksStatus();
  Cleanup();
}

void QosHttpHandler::LogTasksStatus() {
  for (HttpTask_t& task : state_->transfers) {
    if (!task.handle) continue;
    long code = 0;
    double total = 0;
    double connect = 0;
    curl_easy_getinfo(task.handle.get(), CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(task.handle.get(), CURLINFO_TOTAL_TIME, &total);
    curl_easy_getinfo(task.handle.get(), CURLINFO_CONNECT_TIME, &connect);
    task.response_code = static_cast<int32_t>(code);
    LOG_TRACE(
        "[Qos_http_handler] qos report {}: qos_id={}, seq={}, response_code={}, total_time={}, conn_time={}, "
        "response:{}",
        code == 200 ? "success" : "failed", task.qos_id, task.sequence, task.response_code, total, connect,
        task.response);
  }
}

void QosHttpHandler::Cleanup() {
  WorkerState& s = *state_;
  LOG_TRACE("[Qos_http_handler] Cleanup.");
  for (HttpTask_t& task : s.transfers) {
    if (s.multi && task.handle) curl_multi_remove_handle(s.multi.get(), task.handle.get());
    task.handle.reset();
    task.form.reset();
  }
  s.transfers.clear();
  s.multi.reset();
}

std::string QosHttpHandler::ConvertQosToJsonString(const QOSREP& record) {
  Json::Value comm(Json::objectValue);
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
