#pragma once

// The private state of HttpRequestUtils: the callback table, the
// registration shared by every operation, the three performers and the
// storage upload's URL split and signature. Tests reach the rules here
// directly; the client only through HttpRequestUtils.
//
// Threads and locks: registrations run on the caller's thread and hold the
// table lock only for the insertion; performers run on pool workers and
// hold it only to take their callback out of the table, which then runs
// outside it. Queued tasks share ownership of this
// object, so a request in flight never outlives the state it reports to.

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http_client.h"
#include "http_request_utils.h"

namespace orbion_mac::base {

class HttpRequestUtils::Pimpl : public std::enable_shared_from_this<HttpRequestUtils::Pimpl> {
 public:
  explicit Pimpl(Endpoints endpoints);

  bool AsyncActiveUserCloudTime(std::shared_ptr<ActiveUserCloudTimeParam> param, HttpRequestCallback callback,
                                uint16_t timeout);
  bool AsyncQueryUserAvailStatus(std::shared_ptr<QueryUserAvailStatusParam> param, HttpRequestCallback callback,
                                 uint16_t timeout);
  bool AsyncQueryGameStInfo(std::shared_ptr<QueryGameStParam> param, HttpRequestCallback callback, uint16_t timeout);
  bool AsyncQueryGameAssistConfig(std::shared_ptr<QueryAssistConfigParam> param, HttpRequestCallback callback,
                                  uint16_t timeout);
  bool AsyncReportGameAssistConfig(std::shared_ptr<ReportAssistConfigParam> param, HttpRequestCallback callback,
                                   uint16_t timeout);
  bool AsyncJudgeLogin(std::shared_ptr<JudgeLoginPram> param, HttpRequestCallback callback, uint16_t timeout);
  bool AsyncQueryUserThirdId(std::shared_ptr<QueryUserThirdIdParam> param, HttpRequestCallback callback,
                             uint16_t timeout);
  bool AsyncQueryFeedbackStashInfo(std::shared_ptr<QueryFeedbackStashInfoParam> param, HttpRequestCallback callback,
                                   uint16_t timeout);
  bool AsyncQueryLoginTicket(std::shared_ptr<QueryLoginTicketInfoParam> param, HttpRequestCallback callback,
                             uint16_t timeout);
  bool AsyncReportLogFile2TraceSys(std::string query, HttpRequestCallback callback, uint16_t timeout);
  bool AsyncUploadFile2Stash(std::shared_ptr<UploadFile2StashParam> param, HttpRequestCallback callback,
                             uint16_t timeout);

  // Identity checks against the session value store: the texts must equal
  // the stored ids' decimal texts exactly, and a login ticket must be stored.
  bool IsGameIdParamValid(const std::string& game_id);
  bool IsZnlIdParamValid(const std::string& game_id, const std::string& znl_id);

  // Splits an upload URL after its scheme into host and the path from the
  // first "/" on (query included). False, outputs untouched, without an
  // http(s) scheme at the start or without a "/" after the host.
  static bool ParseStashPath(const std::string& url, std::string* host, std::string* path);
  // The storage's query-style authorization of a PUT of `length` bytes of
  // application/zip to `path` on `host`. The secret key is not an input of
  // the signature.
  static std::string BuildStashUploadSign(const std::string& secret_id, const std::string& secret_key,
                                          const std::string& path, const std::string& sign_key,
                                          const std::string& sign_time, const std::string& host,
                                          const std::string& length);

  // Callbacks registered and not yet run.
  size_t PendingCallbacks();

 private:
  // Keys come from a counter: two registrations in the same instant must
  // not collide.
  uint64_t NextKey() { return next_key_.fetch_add(1) + 1; }
  // Enters the callback under a new key; false, with the operation's ERROR
  // line (`log_name` is the operation's name in the log), when the key is
  // taken: the callback is then discarded.
  bool Register(const char* log_name, HttpRequestCallback&& callback, uint64_t* key);
  // Queues a POST whose body `build_body` makes on the worker.
  void QueuePost(uint64_t key, uint16_t timeout, std::string url, std::string extra_header,
                 std::function<Json::Value()> build_body);
  // Takes the key's callback out of the table (under the table lock) and
  // runs it (outside), when the key is registered.
  enum class Performer { kPost, kGet, kUpload };
  void FinishRequest(Performer performer, uint64_t key, QueryProtoResult* result);

  void DoPostHttpsRequest(const std::string& body, const std::string& url, uint64_t key, uint32_t timeout,
                          bool with_cookie, const std::string& extra_header);
  void DoGetHttpsRequest(const std::string& url, uint64_t key, uint32_t timeout, bool with_cookie);
  // What POST and GET share: timeouts, CA, the cookie, the transfer, the
  // result and its callback.
  void PerformWebCall(Performer performer, common::HttpClientRequest request, uint64_t key, uint32_t timeout,
                      bool with_cookie);
  void DoUploadFile2Stash(const orbion_platform::KeptFile& file, const std::string& url, const std::string& host,
                          const std::string& length, const std::string& authorization, uint64_t key,
                          uint32_t timeout);

  std::string WebApiUrl(const char* path) const { return endpoints_.webapi_root + path; }
  std::string Referer() const { return "Referer:" + endpoints_.webapi_root + "/"; }

  const Endpoints endpoints_;
  std::mutex table_lock_;
  std::map<uint64_t, HttpRequestCallback> callbacks_;
  std::atomic<uint64_t> next_key_{0};
};

}  // namespace orbion_mac::base
