#pragma once

// The one way a report leaves the process: a queued job that stores its
// report (so it survives a crash or an exit), builds the request body,
// posts it on the transport thread, checks the answer, applies what it
// carries (a new strategy, the service's clock, the gateway, a device id)
// and, when the service accepted the report, deletes the stored copy.
//
// Threads: main() runs on the job queue; the store's completion on its file
// queue (it only hands the request to the transport thread); the answer on
// the transport thread, through a weak reference, so a released job is left
// alone. The job stays executing until the answer has been handled. Two
// seconds after it began, a check on the host's main thread (also through a
// weak reference) cancels a job not yet ended; the cancellation leaves a
// running job alone, so the check only says so in the debug lines.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kravik/krv_http_request.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/quor_structs.h"

namespace kravik {

inline constexpr const char* kKRVStrategyStoreKey = "com.brinmoor.kravik.strategy";

class KRVCommonUploadLogic : public KRVAbstractLogic, public std::enable_shared_from_this<KRVCommonUploadLogic> {
 public:
  // ---- hooks of the report kinds ----
  virtual std::shared_ptr<const KRVQuorObject> quorModel() const { return model_; }
  virtual bool shouldPersist() const { return true; }
  virtual bool shouldUpload() const { return true; }
  virtual void persistentSuccessed(bool) {}
  virtual void reportSuccessed(bool) {}
  virtual std::optional<KRVStringMap> requestReservedInfo() const { return std::nullopt; }
  virtual std::string requestUrlString() const;
  // The stored copy's file name; empty: the persistence type's own name.
  virtual std::string persistFileName() const { return std::string(); }
  // Stores the model (shouldPersist); `done` gets the file's name ("" on
  // failure), the bytes written and the package they hold, which is what
  // the job then sends. By default the model as it is, through the store's
  // file queue; may call `done` on any thread.
  using Persisted = std::function<void(const std::string& fileName, std::optional<KRVData> written,
                                       std::shared_ptr<const KRVQuorObject> stored)>;
  virtual void persistModel(const std::shared_ptr<const KRVQuorObject>& model, Persisted done);

  void setModel(std::shared_ptr<const KRVQuorObject> model) { model_ = std::move(model); }
  // The whole transfer's limit (120 s).
  void setTimeoutSeconds(int seconds) { timeout_seconds_ = seconds; }
  // When the main-thread check comes after the job began (2 s; tests).
  void setCancelCheckDelay(std::chrono::milliseconds delay) { cancel_check_delay_ = delay; }

  void main() override;
  void cancel() override;

  // The nine header fields of every request.
  std::map<std::string, std::string> httpHeaderField() const;
  // Applies an answer body that passed the checks.
  void handleResponseData(const KRVData& body, bool verifiedConnection);
  // The answer checks, then handleResponseData (the request's callback).
  void handleResult(const KRVHttpResult& result);

  std::optional<KRVData> requestData() const;

 private:
  void sendRequest(KRVData body);
  void scheduleCancelCheck();
  void failWith(const std::string& text);
  void deleteStoredReport();
  void applyStrategy(const KRVQsvStrategy& strategy);

  std::shared_ptr<const KRVQuorObject> model_;
  int timeout_seconds_ = 120;
  std::chrono::milliseconds cancel_check_delay_{2000};
  std::optional<KRVData> request_data_;
  std::shared_ptr<KRVHttpRequest> http_request_;
  std::string stored_file_;       // the stored copy's file name, once stored
  std::optional<KRVData> stored_bytes_;  // what that file holds
};

}  // namespace kravik
