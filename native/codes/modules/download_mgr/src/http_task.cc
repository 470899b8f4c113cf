// The run of a range download task: the temporary file, the order of the
// size probe and the transfer, the result report, and the libcurl
// callbacks that lead into the task.

#include "http_task.h"

#include <cstring>

#include "log_utils.h"

namespace orbion_mac::modules {

HttpTask::HttpTask(IHttpTaskListener* listener) : listener_(listener) { param_.task = this; }

HttpTask::~HttpTask() { StopTask(); }

bool HttpTask::StartTask(const std::string& url, const std::string& path, const std::string& /*host*/,
                         uint64_t known_size, uint32_t task_id) {
  control_.BeginRun(task_id, url);
  run_ = RunState{};
  run_.url = url;
  run_.known_size = known_size;
  run_.task_id = task_id;
  run_.use_ip = url.find("://$DOMAIN$/") != std::string::npos;
  if (!OpenFile(path)) {
    Report(kTaskFileError);
    control_.EndRun();
    return false;
  }
  Execute();
  file_.Close();
  control_.EndRun();
  return true;
}

bool HttpTask::OpenFile(const std::string& path) {
  if (!file_.Open(path)) {
    LOG_ERROR("[HttpTask]StartTask, open file failed, path:{}", path);
    return false;
  }
  std::optional<uint64_t> length = file_.Length();
  if (!length) {
    LOG_ERROR("[HttpTask]StartTask, open file failed, path:{}, exception:{}", path, std::strerror(errno));
    file_.Close();
    return false;
  }
  run_.start = run_.current = *length;
  return true;
}

void HttpTask::Execute() {
  control_.set_step(TaskStep::kRunning);
  run_.ip_index = -1;
  run_.head.expect_status = false;
  if (listener_) listener_->OnStart();

  int error = 0;
  if (GetFileSize(param_, error)) {
    StartTransfer();
  } else {
    if (control_.stopped()) return;
    if (control_.step() == TaskStep::kRunning) {
      Report(error != 0 ? static_cast<uint32_t>(error) : kTaskNotFound);
      LOG_ERROR("Trying to connect fail, error code: {}.", error);
    } else {
      LOG_ERROR("Trying to connect fail, current stage: {}.", static_cast<uint32_t>(control_.step()));
    }
  }
  control_.set_step(TaskStep::kDone);
  if (listener_) listener_->OnFinish();
  LOG_TRACE("Http task finish: {}.", run_.url);
}

void HttpTask::StartTransfer() {
  if (control_.stopped() || control_.step() != TaskStep::kRunning) {
    LOG_TRACE("[HttpTask]Execute, Connect return true, no need download, step:{}, need_stop:{}",
              static_cast<uint32_t>(control_.step()), control_.stopped());
    return;
  }
  if (run_.start > run_.head.total) {
    run_.start = 0;
    LOG_ERROR("[HttpTask]Execute, start position invalid, modify to 0");
    // The temporary file holds more than the remote file: it is not a
    // prefix of it, so it starts over.
    if (!RestartFile()) return Report(kTaskFileError);
  }
  if (ValidatorsDiffer(file_.validator(), run_.probe_reply.etag, run_.probe_reply.last_modified)) {
    // The remote file changed since the temporary file was begun.
    LOG_KEYINFO("[HttpTask]Execute, remote file changed, file restarts, task_id:{}", run_.task_id);
    if (!RestartFile()) return Report(kTaskFileError);
  }
  if (run_.block == 0) {
    run_.block = run_.head.total - run_.start;
    LOG_ERROR("[HttpTask]Execute, block size invalid, modify to {}", run_.block);
  }
  if (run_.start != 0) run_.current = run_.start;
  if (run_.block == 0) {
    // An earlier run wrote every byte but did not get to the rename; a
    // request for nothing would only be refused with 416.
    return FinishCompleteFile();
  }
  run_.head.expect_status = true;
  LOG_TRACE("[HttpTask]Execute, start download, Start:{}, Size:{}", run_.start, run_.block);
  DoDownload(param_);
}

void HttpTask::FinishCompleteFile() {
  const uint32_t result = RenameTempFile();
  if (result == kTaskSuccess) {
    LOG_KEYINFO("[HttpTask]Execute, temporary file already complete, task_id:{}, size:{}", run_.task_id,
                run_.current);
  }
  NotifyRlt(result);
}

uint32_t HttpTask::RenameTempFile() {
  if (int error = file_.Promote(); error != 0) {
    LOG_ERROR("[HttpTask]DoDownload, rename temp file failed, task_id:{}, temp_path:{}, download_path:{}, error_msg:{}",
              run_.task_id, file_.temp_path(), file_.path(),
              std::strerror(error));
    return kTaskRenameFailed;
  }
  return kTaskSuccess;
}

bool HttpTask::RestartFile() {
  if (!file_.TruncateTo(0)) {
    LOG_ERROR("[HttpTask]RestartFile, truncate failed, task_id:{}, temp_path:{}, error_msg:{}", run_.task_id,
              file_.temp_path(), std::strerror(errno));
    return false;
  }
  run_.start = run_.current = 0;
  return true;
}

void HttpTask::Report(uint32_t error) {
  // The file is closed before anyone hears of the result: a later run of
  // the same path never meets this run's bytes still on their way.
  file_.Close();
  NotifyRlt(error);
}

void HttpTask::NotifyRlt(uint32_t error) {
  if (listener_ != nullptr) {
    listener_->OnResult(run_.task_id, error, run_.start, run_.current, run_.block);
  } else {
    LOG_ERROR("[HttpTask]NotifyRlt, event sink is nullptr");
  }
}

size_t HttpTask::OnGetHeader(char* buffer, size_t size, size_t count, void* user) {
  auto* param = static_cast<CThreadParam*>(user);
  if (param == nullptr || param->task == nullptr) return 0;
  HttpTask* task = param->task;
  if (task->control_.stopped()) return 0;
  char* ip = nullptr;
  if (param->curl != nullptr && curl_easy_getinfo(param->curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK &&
      ip != nullptr && *ip != '\0') {
    LOG_TRACE("Server IP: {}.", ip);
    param->server_ip = ip;
  } else {
    param->server_ip.clear();
  }
  size_t n = size * count;
  if (n == 0) return 0;
  return task->OnHeadItem(buffer, n) ? n : 0;
}

size_t HttpTask::OnWriteFile(char* data, size_t size, size_t count, void* user) {
  auto* param = static_cast<CThreadParam*>(user);
  if (param == nullptr || param->task == nullptr) {
    LOG_ERROR("[HttpTask]OnWriteFile, HttpTask is nullptr");
    return 0;
  }
  return param->task->SaveData(data, size * count);
}

size_t HttpTask::OnProbeBody(char* /*data*/, size_t size, size_t count, void* user) {
  auto* param = static_cast<CThreadParam*>(user);
  if (param == nullptr || param->task == nullptr) return 0;
  param->task->run_.try_bytes += size * count;
  // The probe needs only the head of its answer.
  return param->task->TakeDroppedBody(size * count) ? size * count : 0;
}

int HttpTask::OnProgress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t /*ul_total*/,
                         curl_off_t /*ul_now*/) {
  auto* task = static_cast<HttpTask*>(user);
  if (task == nullptr) {
    LOG_ERROR("[HttpTask]OnProgress, HttpTask is nullptr");
    return 300;
  }
  // A stop ends the request at once, also while the peer sends nothing
  // (libcurl calls this at least once a second).
  if (task->control_.stopped()) return 1;
  if (task->control_.step() == TaskStep::kRunning && dl_total > 0 && dl_now <= dl_total &&
      task->listener_ != nullptr) {
    task->listener_->OnProgress(task->run_.task_id, static_cast<uint64_t>(dl_now), static_cast<uint64_t>(dl_total));
  }
  return 0;
}

int HttpTask::OnProbeProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* task = static_cast<HttpTask*>(user);
  return task == nullptr || task->control_.stopped() ? 1 : 0;
}

}  // namespace orbion_mac::modules
