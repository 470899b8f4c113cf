// The network side of HttpTask: the transfer loop with its tries and
// hand-followed redirects, the preparation of each request (URL from the
// redirect cache, header lines, host pinning) and the header line parser.
// Everything here runs on the task's worker thread.

#include "curl_handle_pool.h"
#include "http_task.h"
#include "log_utils.h"
#include "url_functions.h"

namespace orbion_mac::modules {

void HttpTask::SetShareConnection(CURL* handle) { curl_easy_setopt(handle, CURLOPT_SHARE, nullptr); }

bool HttpTask::SetDnCurlOpt(CThreadParam& param, CURL* handle) {
  if (handle == nullptr) return false;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTask::OnWriteFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &param);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HttpTask::OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  // No overall limit: a stalled transfer ends through the low-speed limit.
  SetCommonTransferOpts(param, handle, 0L);
  return true;
}

void HttpTask::SetCommonTransferOpts(CThreadParam& param, CURL* handle, long total_timeout) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, total_timeout);
  common::curl::ApplySafety(handle, "");
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpTask::OnGetHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &param);
  // No decoding: sizes and range offsets count the file's own bytes.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 10L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 20L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 60L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
}

bool HttpTask::ChangeHost(int ip_index, common::curl::SlistPtr* headers, CURL* handle, std::string* url_out) {
  if (use_ip_) {
    LOG_ERROR("[HttpTask]ChangeHost, failed, use IP address, but IP list is empty");
    return false;
  }
  std::string target;
  const std::string& chosen = GetRedirectInfo(handle, url_, target) ? target : url_;
  if (url_out != nullptr) *url_out = chosen;
  curl_easy_setopt(handle, CURLOPT_URL, chosen.c_str());
  LOG_TRACE("[HttpTask]ChangeHost, No IP list or index out of range, index:{}, iplist_size:{}, url:{}", ip_index,
            ip_list_.size(), chosen);
  common::curl::SlistPtr fresh;
  for (const std::string& line : RequestHeaderLines(url_)) {
    if (!common::curl::Append(&fresh, line)) {
      LOG_ERROR("[HttpTask]ChangeHost, header list failed, task_id:{}", task_id_);
      return false;
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fresh.get());
  *headers = std::move(fresh);
  return true;
}

void HttpTask::SetCurlHost(CURL* handle, common::curl::SlistPtr* resolve, int* count_out, bool retry) {
  std::string host = GetHostOnly(url_);
  std::vector<std::string> addresses;
  bool answered = listener_ != nullptr && listener_->GetHostByNameForCURL(host, addresses) && !addresses.empty();
  if (!answered) {
    cur_ip_ = host;
    return;
  }
  auto pin = [&](const std::string& address) {
    common::curl::Append(resolve, host + ":80:" + address);
    common::curl::Append(resolve, host + ":443:" + address);
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve->get());
  };
  if (retry) {
    const uint32_t n = static_cast<uint32_t>(addresses.size());
    if (count_out != nullptr) *count_out = static_cast<int>(n);
    const std::string& address = addresses[fail_count_ % n];
    pin(address);
    LOG_TRACE("[HttpTask]SetCurlHost, task_id:{}, host:{}, ip:{}", task_id_, host, address);
    cur_ip_ = address;
    return;
  }
  for (const std::string& address : addresses) {
    if (address == cur_ip_) {
      pin(cur_ip_);
      LOG_TRACE("[HttpTask]SetCurlHost, task_id:{}, host:{}, ip:{}", task_id_, host, cur_ip_);
      return;
    }
  }
  LOG_TRACE("[HttpTask]SetCurlHost, task_id:{}, cur_host not found, reset to default, host:{}, ip:{}", task_id_, host,
            cur_ip_);
  cur_ip_ = host;
}

bool HttpTask::OnHeadItem(const char* line, size_t length) { return ParseHeadItem(std::string_view(line, length), head_); }

void HttpTask::DoDownload(CThreadParam& param) {
  LOG_TRACE("[HttpTask]DoDownload, task_id:{}", task_id_);
  CURL* handle = InitCURLHandle(kCurlPoolSaveDataNormal);
  PooledCurlHandle back(handle);
  if (handle != nullptr) SetShareConnection(handle);
  param.curl = handle;
  if (!SetDnCurlOpt(param, handle)) {
    LOG_ERROR("[HttpTask]DoDownload, curl init failed, task_id:{}", task_id_);
    NotifyRlt(kTaskNoHandle);
    return;
  }
  if (ip_index_ < 0) ip_index_ = 0;
  int max_tries = 2;
  int last_code = -1;
  for (int attempt = 0; !stopped_;) {
    common::curl::SlistPtr headers;
    std::string request_url;
    bool stop = false;
    if (!ChangeHost(ip_index_, &headers, handle, &request_url)) {
      LOG_ERROR("[HttpTask]DoDownload, change IP fail, task_id:{}, curhost:{}", task_id_, ip_index_);
      PauseUnlessStopped(500);
    } else {
      const std::string range = RangeFor(current_, start_, block_, head_.total);
      curl_easy_setopt(handle, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
      range_requested_ = !range.empty();
      head_.expect_status = true;
      head_.response_code = 0;
      common::curl::SlistPtr resolve;
      int count = 0;
      SetCurlHost(handle, &resolve, &count, attempt != 0);
      max_tries = count + 1;
      try_bytes_ = 0;
      for (int redirects = 0;;) {
        // Each response of a redirect chain has a status line of its own.
        head_.status_parsed = false;
        body_begun_ = false;
        last_code = curl_easy_perform(handle);
        char* target = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) break;
        std::string to(target);
        if (!IsFollowableUrl(to)) {
          LOG_ERROR("[HttpTask]DoDownload, redirect refused, task_id:{}, to:{}", task_id_, to);
          break;
        }
        SaveRedirectInfo(handle, url_, to.c_str());
        ++redirects;
        LOG_TRACE("[HttpTask]DoDownload, task_id:{}, redirectTimes:{}, redirect from:{}, to:{}", task_id_, redirects,
                  url_, to);
        curl_easy_setopt(handle, CURLOPT_URL, to.c_str());
        if (redirects > 5 || stopped_) break;
      }
      char* effective = nullptr;
      long rsp = 0;
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &rsp);
      const std::string effective_url = effective != nullptr ? effective : "";
      if (last_code != 0 || rsp < 200 || rsp > 299) {
        LOG_ERROR(
            "[HttpTask]DoDownload, failed, task_id:{}, errcode:{}, rsp_code:{}, effective_url:{}, trytimes:{}/{}, "
            "real_host:{}",
            task_id_, last_code, rsp, effective_url, attempt, max_tries, cur_ip_);
        ClearRedirectInfo(handle, url_);
        ++fail_count_;
      } else {
        if (IsRedirectDownloadTooMuch(handle, url_, try_bytes_)) ClearRedirectInfo(handle, url_);
        LOG_TRACE("[HttpTask]DoDownload, success, task_id:{}, effective_url:{}, trytimes:{}/{}, real_host:{}", task_id_,
                  effective_url, attempt, max_tries, cur_ip_);
      }
      curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
      resolve.reset();
      if (last_code == 0) {
        stop = true;
      } else if (block_ != 0 && current_ - start_ >= block_) {
        stop = true;
      } else if (stopped_) {
        LOG_TRACE("[HttpTask]DoDownload, task stopped, task_id:{}, step:{}", task_id_, step_.load());
        stop = true;
      } else if (listener_ == nullptr) {
        LOG_TRACE("[HttpTask]DoDownload, event sink is nullptr, task_id:{}", task_id_);
        stop = true;
      } else if (step_ != 1) {
        LOG_TRACE("[HttpTask]DoDownload, current stage changed, task_id:{}, step:{}", task_id_, step_.load());
        stop = true;
      } else {
        PauseUnlessStopped(500);
      }
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    headers.reset();
    if (stop) break;
    if (++attempt >= max_tries) break;
  }

  long rsp = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &rsp);
  const bool block_done = block_ != 0 && current_ - start_ >= block_;
  LOG_KEYINFO(
      "[HttpTask]DoDownload, Task[URL:{}, IP:{}, Start:{}, Block:{}, Total:{}], Result[Current:{}, Code:{}, "
      "RspCode:{}, finished:{}, Status:{}]",
      url_, ip_index_ >= 0 && static_cast<size_t>(ip_index_) < ip_list_.size() ? ip_list_[ip_index_] : "", start_,
      block_, head_.total, current_, last_code, rsp, block_done, step_.load());
  TransferVerdict verdict = DecideTransferResult(TransferFacts{rsp, block_done, stopped_, last_code});
  if (!verdict.rename) {
    NotifyRlt(verdict.result);
    return;
  }
  NotifyRlt(RenameTempFile());
}

}  // namespace orbion_mac::modules
