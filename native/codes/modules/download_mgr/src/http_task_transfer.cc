// The network side of HttpTask: the transfer loop with its tries and
// hand-followed redirects, the preparation of each request (URL from the
// redirect cache, header lines, range, host pinning) and the header line
// parser. Everything here runs on the task's worker thread.

#include "curl_handle_pool.h"
#include "http_task.h"
#include "log_utils.h"
#include "url_functions.h"

namespace orbion_mac::modules {

// A null share detaches the handle from any share object, so it uses its own connections and name
// cache.
void HttpTask::SetShareConnection(CURL* handle) { curl_easy_setopt(handle, CURLOPT_SHARE, nullptr); }

bool HttpTask::SetDnCurlOpt(CThreadParam& param, CURL* handle) {
  // DoDownload relies on this check to notice that it got no handle.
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

// Used by the probe and the download alike, so a change here affects both. The timeout is in
// seconds, and 0 means no limit.
void HttpTask::SetCommonTransferOpts(CThreadParam& param, CURL* handle, long total_timeout) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, total_timeout);
  common::curl::ApplySafety(handle, "");
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // PerformChain follows redirects itself, so that it can check and record each target before
  // requesting it.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpTask::OnGetHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &param);
  // No decoding: sizes and range offsets count the file's own bytes.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr);
  // A transfer that stays below 10 bytes per second for 20 seconds is ended with a timeout error.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 10L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 20L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 60L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
}

// Sets the URL and header lines of the next request; ip_index only goes into the log. The lines
// end up in headers, which the caller must keep alive until the transfer is over, because libcurl
// does not copy the list.
bool HttpTask::ChangeHost(int ip_index, common::curl::SlistPtr* headers, CURL* handle, std::string* url_out) {
  if (run_.use_ip) {
    LOG_ERROR("[HttpTask]ChangeHost, failed, use IP address, but IP list is empty");
    return false;
  }
  // The task's URL is read as a transfer reads it; one libcurl cannot read
  // is refused here, before its host is keyed, pinned or sent as a Referer.
  std::string unreadable;
  if (!ParseUrlParts(run_.url, &unreadable)) {
    LOG_ERROR("[HttpTask]ChangeHost, failed, url cannot be read: {}, task_id:{}, url:{}", unreadable, run_.task_id,
              run_.url);
    return false;
  }
  std::string target;
  // The reference may point at target, which is why target is declared outside this expression.
  // Without a usable cache record the task's own URL is requested.
  const std::string& chosen = GetRedirectInfo(handle, run_.url, target) ? target : run_.url;
  if (url_out != nullptr) *url_out = chosen;
  curl_easy_setopt(handle, CURLOPT_URL, chosen.c_str());
  LOG_TRACE("[HttpTask]ChangeHost, No IP list or index out of range, index:{}, iplist_size:{}, url:{}", ip_index,
            run_.ip_list.size(), chosen);
  common::curl::SlistPtr fresh;
  for (const std::string& line : RequestHeaderLines(run_.url)) {
    if (!common::curl::Append(&fresh, line)) {
      LOG_ERROR("[HttpTask]ChangeHost, header list failed, task_id:{}", run_.task_id);
      return false;
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fresh.get());
  *headers = std::move(fresh);
  return true;
}

// Chooses the address for the task's host and notes it in cur_ip. Without an answer from the
// listener nothing is pinned and cur_ip holds the host name. A retry picks by failure count; a
// first try keeps cur_ip if it is still among the addresses, and otherwise falls back to the host
// name. The resolve list must outlive the transfer.
void HttpTask::SetCurlHost(CURL* handle, common::curl::SlistPtr* resolve, int* count_out, bool retry) {
  std::string host = GetHostOnly(run_.url);
  std::vector<std::string> addresses;
  bool answered = listener_ != nullptr && listener_->GetHostByNameForCURL(host, addresses) && !addresses.empty();
  if (!answered) {
    run_.cur_ip = host;
    return;
  }
  auto pin = [&](const std::string& address) {
    // Entries are matched by host and port, so both default ports get one; a URL with another port
    // is not pinned.
    common::curl::Append(resolve, host + ":80:" + address);
    common::curl::Append(resolve, host + ":443:" + address);
    curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve->get());
  };
  if (retry) {
    const uint32_t n = static_cast<uint32_t>(addresses.size());
    if (count_out != nullptr) *count_out = static_cast<int>(n);
    // RecordTryOutcome raises fail_count_ on each failure, so successive retries move through the
    // list: with 3 addresses, count 4 picks index 1 and count 5 picks index 2. The size cannot be
    // 0 here, as an empty list returned above.
    const std::string& address = addresses[fail_count_ % n];
    pin(address);
    LOG_TRACE("[HttpTask]SetCurlHost, task_id:{}, host:{}, ip:{}", run_.task_id, host, address);
    run_.cur_ip = address;
    return;
  }
  for (const std::string& address : addresses) {
    if (address == run_.cur_ip) {
      pin(run_.cur_ip);
      LOG_TRACE("[HttpTask]SetCurlHost, task_id:{}, host:{}, ip:{}", run_.task_id, host, run_.cur_ip);
      return;
    }
  }
  LOG_TRACE("[HttpTask]SetCurlHost, task_id:{}, cur_host not found, reset to default, host:{}, ip:{}", run_.task_id, host,
            run_.cur_ip);
  run_.cur_ip = host;
}

bool HttpTask::OnHeadItem(const char* line, size_t length) {
  return ParseHeadItem(std::string_view(line, length), run_.head);
}

// Runs the tries for one block and ends in one report: kTaskNoHandle when there is no handle,
// otherwise whatever ReportTransfer decides from the last code.
void HttpTask::DoDownload(CThreadParam& param) {
  LOG_TRACE("[HttpTask]DoDownload, task_id:{}", run_.task_id);
  CURL* handle = InitCURLHandle(kCurlPoolSaveDataNormal);
  PooledCurlHandle back(handle);
  if (handle != nullptr) SetShareConnection(handle);
  param.curl = handle;
  if (!SetDnCurlOpt(param, handle)) {
    LOG_ERROR("[HttpTask]DoDownload, curl init failed, task_id:{}", run_.task_id);
    Report(kTaskNoHandle);
    return;
  }
  if (run_.ip_index < 0) run_.ip_index = 0;
  int max_tries = 2;
  // No libcurl code is negative, so a run in which no request was made cannot pass for a success.
  int last_code = -1;
  for (int attempt = 0; !control_.stopped() && attempt < max_tries; ++attempt) {
    if (RunTransferTry(handle, attempt, max_tries, last_code) == TryEnd::kStop) break;
  }
  ReportTransfer(handle, last_code);
}

// The order matters: ChangeHost builds the header list, PrepareRange may add to it, and
// SetCurlHost pins the address before PerformChain sends anything. The outcome is recorded before
// NextStepAfterTry decides whether to go on.
HttpTask::TryEnd HttpTask::RunTransferTry(CURL* handle, int attempt, int& max_tries, int& last_code) {
  common::curl::SlistPtr headers;
  std::string request_url;
  if (!ChangeHost(run_.ip_index, &headers, handle, &request_url) || !PrepareRange(handle, &headers)) {
    LOG_ERROR("[HttpTask]DoDownload, change IP fail, task_id:{}, curhost:{}", run_.task_id, run_.ip_index);
    control_.PauseUnlessStopped(500);
    // ChangeHost may have succeeded before PrepareRange failed, so the handle can already point at
    // the list that is freed on return.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    return TryEnd::kNext;
  }
  run_.head.expect_status = true;
  run_.head.response_code = 0;
  common::curl::SlistPtr resolve;
  int count = 0;
  SetCurlHost(handle, &resolve, &count, attempt != 0);
  max_tries = count + 1;
  run_.try_bytes = 0;
  run_.reply_refused = false;
  // PerformChain leaves its result empty only for a probe, so the fallback is a formality here.
  last_code = PerformChain(handle, false).value_or(last_code);

  char* effective = nullptr;
  long rsp = 0;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &rsp);
  // The text belongs to the handle and may be absent, hence the copy and the null check.
  const std::string effective_url = effective != nullptr ? effective : "";
  if (RecordTryOutcome(handle, last_code, rsp)) {
    LOG_ERROR(
        "[HttpTask]DoDownload, failed, task_id:{}, errcode:{}, rsp_code:{}, effective_url:{}, trytimes:{}/{}, "
        "real_host:{}",
        run_.task_id, last_code, rsp, effective_url, attempt, max_tries, run_.cur_ip);
  } else {
    LOG_TRACE("[HttpTask]DoDownload, success, task_id:{}, effective_url:{}, trytimes:{}/{}, real_host:{}",
              run_.task_id, effective_url, attempt, max_tries, run_.cur_ip);
  }
  // Both lists are freed on return while the handle lives on, so their pointers are removed first.
  curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  return NextStepAfterTry(last_code);
}

// Sets the Range header and records in run_.ask what the reply will be measured against. With
// start 1000, block 500 and current 1200, the ask runs from byte 1200 to byte 1499.
bool HttpTask::PrepareRange(CURL* handle, common::curl::SlistPtr* headers) {
  const std::string range = RangeFor(run_.current, run_.start, run_.block, run_.head.total);
  // The null clears a range that an earlier request left on the handle.
  curl_easy_setopt(handle, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  run_.ask = RangeAsk{run_.current, run_.start + run_.block - 1, run_.head.total, file_.validator()};
  // Bytes whose version was never recorded are taken to be the version the
  // size probe saw.
  if (run_.ask.validator.empty()) {
    run_.ask.validator = ChooseValidator(run_.probe_reply.etag, run_.probe_reply.last_modified);
  }
  // With If-Range a server sends the part only if its version still matches, and otherwise the
  // whole file with status 200, which JudgeReply turns into a restart when the ask began past byte
  // 0.
  const std::string if_range = IfRangeLine(range, run_.ask.validator);
  if (if_range.empty()) return true;
  if (!common::curl::Append(headers, if_range)) return false;
  // Appending to an empty list gives it a new head, so the handle is given the list again.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
  return true;
}

// Only a failed try with an unfinished block, a running task and a listener leads to another one,
// after a pause. An HTTP error with code 0 stops here too; ReportTransfer then judges it by its
// status.
HttpTask::TryEnd HttpTask::NextStepAfterTry(int last_code) {
  if (last_code == 0) return TryEnd::kStop;
  // A full block ends the work even if libcurl reports an error: start 1000, block 500 and current
  // 1500 give 500 >= 500. Block 0 is excluded because the comparison would hold at once.
  if (run_.block != 0 && run_.current - run_.start >= run_.block) return TryEnd::kStop;
  if (control_.stopped()) {
    LOG_TRACE("[HttpTask]DoDownload, task stopped, task_id:{}, step:{}", run_.task_id,
              static_cast<uint32_t>(control_.step()));
    return TryEnd::kStop;
  }
  if (listener_ == nullptr) {
    LOG_TRACE("[HttpTask]DoDownload, event sink is nullptr, task_id:{}", run_.task_id);
    return TryEnd::kStop;
  }
  if (control_.step() != TaskStep::kRunning) {
    LOG_TRACE("[HttpTask]DoDownload, current stage changed, task_id:{}, step:{}", run_.task_id,
              static_cast<uint32_t>(control_.step()));
    return TryEnd::kStop;
  }
  control_.PauseUnlessStopped(500);
  return TryEnd::kNext;
}

void HttpTask::ReportTransfer(CURL* handle, int last_code) {
  long rsp = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &rsp);
  const bool block_done = run_.block != 0 && run_.current - run_.start >= run_.block;
  LOG_KEYINFO(
      "[HttpTask]DoDownload, Task[URL:{}, IP:{}, Start:{}, Block:{}, Total:{}], Result[Current:{}, Code:{}, "
      "RspCode:{}, finished:{}, Status:{}]",
      run_.url,
      run_.ip_index >= 0 && static_cast<size_t>(run_.ip_index) < run_.ip_list.size() ? run_.ip_list[run_.ip_index]
                                                                                      : "",
      run_.start, run_.block, run_.head.total, run_.current, last_code, rsp, block_done,
      static_cast<uint32_t>(control_.step()));
  TransferVerdict verdict =
      DecideTransferResult(TransferFacts{rsp, block_done, control_.stopped(), last_code, run_.reply_refused});
  // When the verdict asks for a rename, the outcome of the rename is what gets reported.
  Report(verdict.rename ? RenameTempFile() : verdict.result);
}

// Sends a request and follows its redirects until a reply names no target, a target is refused,
// the limit is reached or the task stops. The return value is the libcurl code of the last
// request; it is empty only when a probe was stopped.
std::optional<int> HttpTask::PerformChain(CURL* handle, bool probe) {
  int last = -1;
  // The URL the chain began with decides where its redirects may go: the
  // task's own when it is https, even if the redirect cache sent the first
  // request elsewhere, else the one first requested.
  std::string start;
  for (int redirects = 0;;) {
    if (probe && control_.stopped()) {
      LOG_TRACE("Get file size terminated1");
      return std::nullopt;
    }
    // Each response of a redirect chain has a status line of its own.
    run_.head.status_parsed = false;
    // These marks describe a single response, so what one hop set must not carry over to the next.
    run_.reply_checked = false;
    run_.dropped_body_bytes = 0;
    run_.dropped_body_cut = false;
    run_.chunk_lines.NewResponse();
    last = curl_easy_perform(handle);
    // A body that is not for the file, ended at its bound: the response
    // itself is what counts, as if its body had ended there.
    if (last == CURLE_WRITE_ERROR && run_.dropped_body_cut) last = CURLE_OK;
    if (probe && control_.stopped()) {
      LOG_TRACE("Get file size terminated2");
      return std::nullopt;
    }
    if (redirects == 0) {
      char* requested = nullptr;
      // Read after the first request only, when the effective URL is still the one first asked
      // for, since libcurl follows nothing itself.
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &requested);
      start = common::curl::IsHttpsUrl(run_.url) || requested == nullptr ? run_.url : requested;
    }
    char* target = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) break;
    // The string belongs to the handle and must be copied before the handle is used again.
    std::string to(target);
    if (!common::curl::IsRedirectAllowed(start, to)) {
      LOG_ERROR("[HttpTask]{}, redirect refused, task_id:{}, from:{}, to:{}", probe ? "GetFileSize" : "DoDownload",
                run_.task_id, start, to);
      // The code stays that of the redirect reply, usually 0; its 3xx status makes
      // RecordTryOutcome count the try as failed.
      break;
    }
    // The record is kept under the task's URL, not the previous hop, so a chain from A over B to C
    // ends up as A to C.
    SaveRedirectInfo(handle, run_.url, to.c_str());
    ++redirects;
    if (!probe) {
      LOG_TRACE("[HttpTask]DoDownload, task_id:{}, redirectTimes:{}, redirect from:{}, to:{}", run_.task_id,
                redirects, run_.url, to);
    }
    curl_easy_setopt(handle, CURLOPT_URL, to.c_str());
    // The first request and five redirects make at most six requests; a sixth target is recorded
    // but not fetched.
    if (redirects > 5 || (!probe && control_.stopped())) break;
  }
  return last;
}

// Returns true for a failed try, which includes a clean transfer with a status outside 200 to 299,
// such as code 0 with 404. Failure drops the cached redirect, so the next request starts from the
// task's own URL, and moves the address choice on.
bool HttpTask::RecordTryOutcome(CURL* handle, int last_code, long rsp) {
  if (last_code != 0 || rsp < 200 || rsp > 299) {
    ClearRedirectInfo(handle, run_.url);
    ++fail_count_;
    return true;
  }
  // A good try adds its bytes to the redirect's budget. Once that is used up the record is
  // dropped, but the try still counts as a success.
  if (IsRedirectDownloadTooMuch(handle, run_.url, run_.try_bytes)) ClearRedirectInfo(handle, run_.url);
  return false;
}

}  // namespace orbion_mac::modules
