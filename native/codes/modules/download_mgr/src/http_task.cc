#include "http_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "curl_handle_pool.h"
#include "log_utils.h"
#include "url_functions.h"

namespace orbion_mac::modules {

HttpTask::HttpTask(IHttpTaskListener* listener) : listener_(listener) { param_.task = this; }

HttpTask::~HttpTask() { StopTask(); }

void HttpTask::Arm() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  stopped_ = false;
  armed_ = true;
  in_run_ = true;
  finished_ = false;
}

void HttpTask::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(run_mutex_);
  run_changed_.wait(lock, [this] { return !in_run_; });
}

void HttpTask::EndRun() {
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    in_run_ = false;
    finished_ = true;
  }
  run_changed_.notify_all();
}

bool HttpTask::PauseUnlessStopped(int ms) {
  std::unique_lock<std::mutex> lock(run_mutex_);
  return !run_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_.load(); });
}

void HttpTask::StopTask() {
  std::unique_lock<std::mutex> lock(run_mutex_);
  stopped_ = true;
  // Wakes a run waiting between tries.
  run_changed_.notify_all();
  if (in_run_) {
    if (step_ == 1) LOG_TRACE("[HttpTask]StopTask, task_id:{}, download_url:{}.", task_id_, url_);
    run_changed_.wait(lock, [this] { return !in_run_; });
  }
  step_ = 0;
}

bool HttpTask::StartTask(const std::string& url, const std::string& path, const std::string& /*host*/,
                         uint64_t known_size, uint32_t task_id) {
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    if (!armed_) {
      stopped_ = false;
      in_run_ = true;
      finished_ = false;
    }
    armed_ = false;
  }
  url_ = url;
  known_size_ = known_size;
  path_ = path;
  temp_path_ = path + ".dt";
  task_id_ = task_id;
  step_ = 0;
  start_ = current_ = block_ = 0;
  head_ = HeadParseState{};
  use_ip_ = url.find("://$DOMAIN$/") != std::string::npos;
  ip_index_ = 0;
  ip_list_.clear();

  // Folders and files the client makes in the user's folders are the
  // user's alone.
  if (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    std::string folder = path.substr(0, slash);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) mkdir(folder.c_str(), 0700);
  }
  if (int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) ::close(fd);

  file_.close();
  file_.clear();
  file_.open(temp_path_, std::ios::binary | std::ios::app);
  if (!file_.is_open()) {
    LOG_ERROR("[HttpTask]StartTask, open file failed, path:{}", path);
    NotifyRlt(kTaskFileError);
    EndRun();
    return false;
  }
  try {
    uint64_t length = std::filesystem::file_size(temp_path_);
    start_ = current_ = length;
  } catch (const std::exception& e) {
    LOG_ERROR("[HttpTask]StartTask, open file failed, path:{}, exception:{}", path, e.what());
    file_.close();
    NotifyRlt(kTaskFileError);
    EndRun();
    return false;
  }

  Execute();

  file_.flush();
  file_.close();
  EndRun();
  return true;
}

void HttpTask::Execute() {
  step_ = 1;
  ip_index_ = -1;
  head_.expect_status = false;
  if (listener_) listener_->OnStart();

  int error = 0;
  bool ok = GetFileSize(param_, error);
  if (ok) {
    if (stopped_ || step_ != 1) {
      LOG_TRACE("[HttpTask]Execute, Connect return true, no need download, step:{}, need_stop:{}", step_.load(),
                stopped_.load());
    } else {
      bool file_ok = true;
      if (start_ > head_.total) {
        start_ = 0;
        LOG_ERROR("[HttpTask]Execute, start position invalid, modify to 0");
        // The temporary file holds more than the remote file: it is not a
        // prefix of it, so it starts over.
        file_ok = RestartFile();
      }
      if (!file_ok) {
        NotifyRlt(kTaskFileError);
      } else {
        if (block_ == 0) {
          block_ = head_.total - start_;
          LOG_ERROR("[HttpTask]Execute, block size invalid, modify to {}", block_);
        }
        if (start_ != 0) current_ = start_;
        if (block_ == 0) {
          // An earlier run wrote every byte but did not get to the rename;
          // a request for nothing would only be refused with 416.
          FinishCompleteFile();
        } else {
          head_.expect_status = true;
          LOG_TRACE("[HttpTask]Execute, start download, Start:{}, Size:{}", start_, block_);
          DoDownload(param_);
        }
      }
    }
  } else {
    if (stopped_) return;
    if (step_ == 1) {
      NotifyRlt(error != 0 ? static_cast<uint32_t>(error) : kTaskNotFound);
      LOG_ERROR("Trying to connect fail, error code: {}.", error);
    } else {
      LOG_ERROR("Trying to connect fail, current stage: {}.", step_.load());
    }
  }
  step_ = 3;
  if (listener_) listener_->OnFinish();
  LOG_TRACE("Http task finish: {}.", url_);
}

void HttpTask::FinishCompleteFile() {
  const uint32_t result = RenameTempFile();
  if (result == kTaskSuccess) {
    LOG_KEYINFO("[HttpTask]Execute, temporary file already complete, task_id:{}, size:{}", task_id_, current_);
  }
  NotifyRlt(result);
}

uint32_t HttpTask::RenameTempFile() {
  // Every byte must be in the file before it takes the destination's name.
  file_.flush();
  file_.close();
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    LOG_ERROR("[HttpTask]DoDownload, rename temp file failed, task_id:{}, temp_path:{}, download_path:{}, error_msg:{}",
              task_id_, temp_path_, path_, std::strerror(errno));
    return kTaskRenameFailed;
  }
  return kTaskSuccess;
}

bool HttpTask::RestartFile() {
  file_.flush();
  std::error_code ec;
  std::filesystem::resize_file(temp_path_, 0, ec);
  if (ec || !file_.good()) {
    LOG_ERROR("[HttpTask]RestartFile, truncate failed, task_id:{}, temp_path:{}, error_msg:{}", task_id_, temp_path_,
              ec.message());
    return false;
  }
  // The stream appends, so the next write lands at the new end, offset 0.
  start_ = current_ = 0;
  return true;
}

bool HttpTask::GetFileSize(CThreadParam& param, int& error) {
  if (known_size_ != 0) {
    head_.total = known_size_;
    error = 0;
    LOG_TRACE("GetFileSize return:{}.", known_size_);
    return true;
  }
  head_.total = 0;
  CURL* handle = InitCURLHandle(kCurlPoolGetSize);
  PooledCurlHandle back(handle);
  error = 0;
  if (handle == nullptr) return false;
  SetShareConnection(handle);
  param.curl = handle;

  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpTask::OnProbeProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTask::OnProbeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &param);
  SetCommonTransferOpts(param, handle, static_cast<long>(timeout_));

  const size_t tries = ip_list_.empty() ? 1 : ip_list_.size() + 1;
  int last = -1;
  for (int round = 0; round < 3 && !stopped_; ++round) {
    ip_index_ = 0;
    for (size_t attempt = 0; attempt < tries && !stopped_; ++attempt) {
      common::curl::SlistPtr headers;
      if (!ChangeHost(ip_index_, &headers, handle, nullptr)) {
        LOG_ERROR("Change host IP fail: {} - {}.", url_, ip_index_);
        PauseUnlessStopped(100);
        ++ip_index_;
        continue;
      }
      curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
      common::curl::SlistPtr resolve;
      if (round > 0) SetCurlHost(handle, &resolve, nullptr, true);
      try_bytes_ = 0;
      for (int redirects = 0;;) {
        if (stopped_) {
          LOG_TRACE("Get file size terminated1");
          return false;
        }
        last = curl_easy_perform(handle);
        if (stopped_) {
          LOG_TRACE("Get file size terminated2");
          return false;
        }
        char* target = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) break;
        std::string to(target);
        if (!IsFollowableUrl(to)) {
          LOG_ERROR("[HttpTask]GetFileSize, redirect refused, task_id:{}, to:{}", task_id_, to);
          break;
        }
        SaveRedirectInfo(handle, url_, to.c_str());
        curl_easy_setopt(handle, CURLOPT_URL, to.c_str());
        if (++redirects > 5) break;
      }
      long code = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
      if (last != 0 || code < 200 || code > 299) {
        ClearRedirectInfo(handle, url_);
        ++fail_count_;
      } else if (IsRedirectDownloadTooMuch(handle, url_, try_bytes_)) {
        ClearRedirectInfo(handle, url_);
      }
      curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
      if (last == 0) break;
      if (last == CURLE_WRITE_ERROR && head_.total != 0) {
        LOG_ERROR("Get file size, write error, total size not ZERO: {}.", head_.total);
        break;
      }
      if (stopped_ || step_ != 1) break;
      LOG_ERROR("Try to get file size fail, RspCode: {}.", last);
      PauseUnlessStopped(100);
      ++ip_index_;
    }
    if (last == 0) break;
  }

  long code = 0;
  if (last == 0) {
    CURLcode read = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (read == CURLE_OK && code >= 200 && code <= 299) {
      LOG_TRACE("Get file size success: {}.", head_.total);
    } else {
      LOG_ERROR("Get file size error: {} - {}.", static_cast<int>(read), code);
    }
    error = static_cast<int>(read);
  } else {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    LOG_ERROR("Get response: {} - {}.", last, code);
    error = last;
  }
  return head_.total != 0;
}

void HttpTask::NotifyRlt(uint32_t error) {
  if (listener_ != nullptr) {
    listener_->OnResult(task_id_, error, start_, current_, block_);
  } else {
    LOG_ERROR("[HttpTask]NotifyRlt, event sink is nullptr");
  }
}

size_t HttpTask::OnGetHeader(char* buffer, size_t size, size_t count, void* user) {
  auto* param = static_cast<CThreadParam*>(user);
  if (param == nullptr || param->task == nullptr) return 0;
  HttpTask* task = param->task;
  if (task->stopped_) return 0;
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
  param->task->try_bytes_ += size * count;
  return size * count;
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
  if (task->stopped_) return 1;
  if (task->step_ == 1 && dl_total > 0 && dl_now <= dl_total && task->listener_ != nullptr) {
    task->listener_->OnProgress(task->task_id_, static_cast<uint64_t>(dl_now), static_cast<uint64_t>(dl_total));
  }
  return 0;
}

int HttpTask::OnProbeProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* task = static_cast<HttpTask*>(user);
  return task == nullptr || task->stopped_ ? 1 : 0;
}

size_t HttpTask::SaveData(const char* data, size_t n) {
  try_bytes_ += n;
  if (stopped_) return 0;
  if (step_ != 1) {
    LOG_ERROR("[HttpTask]SaveData, status error, task_id:{}, cur_step:{}", task_id_, step_.load());
    return 0;
  }
  // The status as libcurl read it: the status line's own parse only serves
  // the log and cannot read every form of it (such as "HTTP/2 200").
  long code = 0;
  curl_easy_getinfo(param_.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    LOG_ERROR("[HttpTask]SaveData, response code error, task_id:{}, rsp_code:{}", task_id_, code);
    return n;
  }
  if (!body_begun_) {
    body_begun_ = true;
    if (code == 200 && range_requested_ && current_ != 0) {
      // The server ignored the range and sends the whole file from its
      // first byte: the file starts over instead of getting it appended.
      LOG_KEYINFO("[HttpTask]SaveData, range not honoured, file restarts, task_id:{}, curpos:{}", task_id_, current_);
      if (!RestartFile()) return 0;
      block_ = head_.total;
    }
  }
  return SaveBlock(data, n);
}

size_t HttpTask::SaveBlock(const char* data, size_t n) {
  size_t written = 0;
  if (file_.good()) {
    file_.write(data, static_cast<std::streamsize>(n));
    if (file_.good()) {
      written = n;
    } else {
      LOG_ERROR("[HttpTask]SaveBlock, write data failed");
    }
  }
  if (written != n) {
    LOG_ERROR("[HttpTask]SaveBlock, saved data size not match download size, {} != {}", written, n);
    if (written == 0) return 0;
  }
  current_ += written;
  if (block_ != 0 && current_ - start_ >= block_) {
    LOG_KEYINFO("[HttpTask]SaveBlock, task finished, task_id:{}, url:{}, block_size:{}, start_offset:{}, curPos:{}",
                task_id_, url_, block_, start_, current_);
    step_ = 3;
    return written;
  }
  LOG_TRACE("[HttpTask]SaveBlock, success, task_id:{}, curpos:{}, saved:{}", task_id_, current_, written);
  return written;
}

}  // namespace orbion_mac::modules
