// The size probe of a range download task: requests for the byte range
// "0-0", whose response tells the file's size (Content-Range) and version
// (ETag, Last-Modified). Runs on the task's worker thread.

#include "curl_handle_pool.h"
#include "http_task.h"
#include "log_utils.h"
#include "reply_head.h"

namespace orbion_mac::modules {

// A size already in known_size is answered without a request. Otherwise run_.head.total is cleared
// first, and the result is judged by whether a reply filled it, not by error: with no handle, or
// when a stop cuts a round short, the method returns false while error stays 0.
bool HttpTask::GetFileSize(CThreadParam& param, int& error) {
  if (run_.known_size != 0) {
    run_.head.total = run_.known_size;
    error = 0;
    LOG_TRACE("GetFileSize return:{}.", run_.known_size);
    return true;
  }
  run_.head.total = 0;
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
  SetCommonTransferOpts(param, handle, static_cast<long>(kProbeTimeout));

  // One try more than there are listed addresses: a list of 3 gives 4 tries per round, an empty
  // list gives 1.
  const size_t tries = run_.ip_list.empty() ? 1 : run_.ip_list.size() + 1;
  int last = -1;
  for (int round = 0; round < 3 && last != 0 && !control_.stopped(); ++round) {
    if (!RunProbeRound(handle, round, tries, last)) return false;
  }
  ReportProbe(handle, last, error);
  return run_.head.total != 0;
}

// False means that PerformChain gave no result because the task was stopped. A failed request
// still returns true and leaves its code in last, which decides whether GetFileSize starts another
// round.
bool HttpTask::RunProbeRound(CURL* handle, int round, size_t tries, int& last) {
  run_.ip_index = 0;
  for (size_t attempt = 0; attempt < tries && !control_.stopped(); ++attempt) {
    common::curl::SlistPtr headers;
    if (!ChangeHost(run_.ip_index, &headers, handle, nullptr)) {
      LOG_ERROR("Change host IP fail: {} - {}.", run_.url, run_.ip_index);
      control_.PauseUnlessStopped(100);
      ++run_.ip_index;
      continue;
    }
    curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
    common::curl::SlistPtr resolve;
    // The first round leaves the name lookup to libcurl; later rounds pin an address that the
    // listener supplies.
    if (round > 0) SetCurlHost(handle, &resolve, nullptr, true);
    run_.try_bytes = 0;
    std::optional<int> result = PerformChain(handle, true);
    if (!result) return false;
    last = *result;
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    RecordTryOutcome(handle, last, code);
    // The handle outlives both lists, which are freed when this iteration ends, so it must let go
    // of them first.
    curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    if (last == 0) {
      // PrepareRange takes its validator from this reply when the file has none recorded.
      run_.probe_reply = ReadReplyHead(handle);
      return true;
    }
    if (last == CURLE_WRITE_ERROR && run_.head.total != 0) {
      LOG_ERROR("Get file size, write error, total size not ZERO: {}.", run_.head.total);
      return true;
    }
    if (control_.stopped() || control_.step() != TaskStep::kRunning) return true;
    LOG_ERROR("Try to get file size fail, RspCode: {}.", last);
    control_.PauseUnlessStopped(100);
    ++run_.ip_index;
  }
  return true;
}

// When the transfer itself succeeded, error receives the code of the status query, not the HTTP
// status: a 404 is logged as an error, yet error is 0.
void HttpTask::ReportProbe(CURL* handle, int last, int& error) {
  long code = 0;
  if (last == 0) {
    CURLcode read = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (read == CURLE_OK && code >= 200 && code <= 299) {
      LOG_TRACE("Get file size success: {}.", run_.head.total);
    } else {
      LOG_ERROR("Get file size error: {} - {}.", static_cast<int>(read), code);
    }
    error = static_cast<int>(read);
  } else {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    LOG_ERROR("Get response: {} - {}.", last, code);
    error = last;
  }
}

}  // namespace orbion_mac::modules
