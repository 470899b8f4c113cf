/*
 * Runs the posts on one libcurl multi handle, made by the first Push and again by the first after
 * a Cleanup. Push adds a transfer and Step drives them all; both end in Perform, which logs and
 * releases what has finished. Only the worker thread may call in, and Step needs a Push before it,
 * since the multi handle does not exist until then.
 */
#include "qos_transfers.h"

#include <algorithm>

#include "log_utils.h"
#include "qos_http_handler.h"

namespace common {
namespace {

// A report is small; a collector that takes longer than this is abandoned.
constexpr long kConnectTimeoutSeconds = 15;
// Covers the whole transfer, connecting included: a connect that takes 10 seconds leaves 20 for
// the rest.
constexpr long kTransferTimeoutSeconds = 30;

}  // namespace

void KeepResponseBytes(std::string* kept, const char* data, size_t n) {
  if (data == nullptr || kept->size() >= kQosResponseKeep) return;
  kept->append(data, std::min(n, kQosResponseKeep - kept->size()));
}

size_t write_response_data(char* data, size_t size, size_t count, void* transfer) {
  if (transfer == nullptr) return 0;
  std::string& kept = static_cast<QosTransfer*>(transfer)->response;
  const size_t n = size * count;
  // With room for 10 more bytes, a chunk of 10 is accepted, while one of 11 has 10 kept and ends
  // the transfer. The inner min keeps the unsigned subtraction from wrapping.
  const bool runs_past = n > kQosResponseKeep - std::min(kept.size(), kQosResponseKeep);
  KeepResponseBytes(&kept, data, n);
  // The status is known once the body begins and only the kept prefix is
  // logged: the rest is not waited for. Ending here (libcurl reports a write
  // error, the status stays) keeps an answer without end from holding the
  // worker for the transfer's whole time limit.
  return runs_past ? 0 : n;
}

bool QosTransfers::Push(const std::string& endpoint, const std::string& body, uint32_t sequence, int32_t qos_id) {
  if (!multi_) {
    curl::EnsureGlobalInit();
    multi_.reset(curl_multi_init());
  }
  curl::EasyPtr handle = curl::NewEasy();
  if (!multi_ || !handle) return false;

  // libcurl is given this element's address for the write callback. A std::list keeps it valid
  // while other transfers come and go; a vector could move it.
  QosTransfer& transfer = transfers_.emplace_back();
  transfer.sequence = sequence;
  transfer.qos_id = qos_id;
  transfer.handle = std::move(handle);
  CURL* h = transfer.handle.get();
  transfer.form.reset(curl_mime_init(h));
  curl_mimepart* part = transfer.form ? curl_mime_addpart(transfer.form.get()) : nullptr;
  if (part != nullptr) {
    curl_mime_name(part, "pqos");
    // libcurl copies the bytes, so the body need not outlive this call.
    curl_mime_data(part, body.data(), body.size());
  }

  curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_MIMEPOST, transfer.form.get());
  curl::FollowRedirectsFrom(h, endpoint);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_response_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl::ApplySafety(h, std::string());

  // A form or part that could not be made takes the same failure path as a refused handle, so no
  // post goes out without its field.
  CURLMcode added = part != nullptr ? curl_multi_add_handle(multi_.get(), h) : CURLM_OUT_OF_MEMORY;
  if (added != CURLM_OK) {
    LOG_ERROR("[Qos_http_handler]PushTask, hand-over to the multi handle failed, seq={}, qos_id={}, code={}",
              sequence, qos_id, static_cast<int>(added));
    transfers_.pop_back();
    return false;
  }
  LOG_TRACE("[Qos_http_handler] PushTask success, seq={}, qos_id={}", sequence, qos_id);
  // May finish and erase the new transfer at once, so neither the reference nor the handle may be
  // used after this.
  Perform();
  return true;
}

bool QosTransfers::Step(int wait_ms) {
  // curl_multi_poll sleeps the whole time when the transfers have no
  // socket yet, where curl_multi_wait would return at once.
  if (curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) return false;
  Perform();
  return true;
}

void QosTransfers::Perform() {
  while (curl_multi_perform(multi_.get(), &running_) == CURLM_CALL_MULTI_PERFORM) {
  }
  ReleaseFinished();
}

void QosTransfers::ReleaseFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Copied out first, because the message is no longer valid once its handle is removed from the
    // multi handle.
    CURL* h = message->easy_handle;
    auto ended = std::find_if(transfers_.begin(), transfers_.end(),
                              [h](const QosTransfer& t) { return t.handle.get() == h; });
    if (ended == transfers_.end()) continue;
    LogStatus(*ended);
    // A handle must leave the multi handle before it is freed, which the erase below does.
    curl_multi_remove_handle(multi_.get(), h);
    transfers_.erase(ended);
  }
}

void QosTransfers::LogTasksStatus() {
  for (QosTransfer& transfer : transfers_) LogStatus(transfer);
}

void QosTransfers::LogStatus(QosTransfer& transfer) {
  // Stays 0 when no response came, which is logged as failed, as is any status but 200, even 204.
  // An answer cut short by the write callback keeps its 200 and counts as a success.
  long code = 0;
  double total = 0;
  double connect = 0;
  curl_easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(transfer.handle.get(), CURLINFO_TOTAL_TIME, &total);
  curl_easy_getinfo(transfer.handle.get(), CURLINFO_CONNECT_TIME, &connect);
  transfer.response_code = static_cast<int32_t>(code);
  LOG_TRACE(
      "[Qos_http_handler] qos report {}: qos_id={}, seq={}, response_code={}, total_time={}, conn_time={}, "
      "response:{}",
      code == 200 ? "success" : "failed", transfer.qos_id, transfer.sequence, transfer.response_code, total, connect,
      transfer.response);
}

// Detaches the handles, then frees them, then the multi handle. A second call finds an empty list
// and does nothing more, so the destructor may follow an explicit call.
void QosTransfers::Cleanup() {
  for (QosTransfer& transfer : transfers_) curl_multi_remove_handle(multi_.get(), transfer.handle.get());
  transfers_.clear();
  multi_.reset();
  running_ = 0;
}

}  // namespace common
