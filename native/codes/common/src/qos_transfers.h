#pragma once

// The QoS worker's posts in flight: one libcurl multi handle and the
// transfers on it. Each transfer is logged and released as soon as it
// ends; what is still in flight when the worker ends is logged as it stands
// and abandoned.
//
// Threads: the worker thread alone (an instance lives in its stack frame).

#include <cstdint>
#include <list>
#include <string>

#include "curl_support.h"

namespace common {

// One post of one record to the collector.
struct QosTransfer {
  // Declared before the handle, so that the handle that uses it goes first.
  curl::MimePtr form;
  curl::EasyPtr handle;
  std::string response;  // what is kept of the answer (kQosResponseKeep)
  int32_t response_code = 0;
  uint32_t sequence = 0;
  int32_t qos_id = 0;
};

class QosTransfers {
 public:
  QosTransfers() = default;
  // Releases what is left without logging it.
  ~QosTransfers() { Cleanup(); }
  QosTransfers(const QosTransfers&) = delete;
  QosTransfers& operator=(const QosTransfers&) = delete;

  bool empty() const { return transfers_.empty(); }
  // Whether a transfer was still running after the last time they ran.
  bool running() const { return running_ > 0; }

  // Starts a multipart post of `body` (one field "pqos") to `endpoint` and
  // runs it as far as it goes at once. False when it could not be started
  // (the record is lost; a refused hand-over is logged).
  bool Push(const std::string& endpoint, const std::string& body, uint32_t sequence, int32_t qos_id);
  // Waits up to `wait_ms` for the transfers' sockets, then runs them. False
  // when the wait failed.
  bool Step(int wait_ms);
  // Logs every transfer still in flight ("failed" unless it got a 200).
  void LogTasksStatus();
  // Releases every transfer and the multi handle.
  void Cleanup();

 private:
  void Perform();
  // Logs and releases each transfer that has ended.
  void ReleaseFinished();
  static void LogStatus(QosTransfer& transfer);

  curl::MultiPtr multi_;
  std::list<QosTransfer> transfers_;
  int running_ = 0;
};

}  // namespace common
