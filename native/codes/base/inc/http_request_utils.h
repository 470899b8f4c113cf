#pragma once

// The client's asynchronous caller of the product web API, the trace
// service and the object storage. Every operation checks its parameter
// record, registers the callback, queues one blocking HTTP request on the
// worker pool and returns at once whether the request was queued.
//
// Callback contract: after a true return the callback runs exactly once, on
// the pool worker that performed the request, outside the client's table
// lock: callbacks of different requests may run at the same time, and a
// callback may call this client again. After a false return the callback is
// never called.
//
// Every reply is read under a bound (kMaxReplyBytes): a longer body ends its
// transfer, which the callback then sees as failed (curl code 23), and a
// reply is logged through MaskSecretsForLog, which reads no more than its
// first part.
//
// The result record handed to a callback is valid only during the call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kept_file.h"

namespace orbion_mac::base {

// What a reply of any call (web API, trace service, object storage) may
// hold at the most: they answer with JSON of a few kilobytes.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

struct QueryProtoResult {
  // The transfer completed, whatever the HTTP status.
  bool result = false;
  // 0 for HTTP 200, else the status (0 when none arrived); -1 when the HTTP
  // client refused the request before any transfer.
  int32_t response_code = 0;
  // libcurl's result code; 0 when no transfer was attempted.
  int32_t curl_code = 0;
  // The platform user id that went with the request (for the storage
  // upload: read right after the transfer).
  uint64_t znl_id = 0;
  // The response body, only when `result` is true.
  std::string data;
};

using HttpRequestCallback = std::function<void(QueryProtoResult*)>;

struct ActiveUserCloudTimeParam {
  uint64_t game_id = 0;
  uint64_t znl_id = 0;
  int32_t vireo_cloud_channel_id = 0;
};

struct QueryUserAvailStatusParam {
  std::string game_id;  // decimal
  std::string znl_id;   // decimal
  int32_t client_type = 0;
  bool need_cloud_gaming_time = false;
};

struct QueryGameStParam {
  std::string user_id;
  std::string ct;
  std::string dst_app_id;
};

struct QueryAssistConfigParam {
  uint64_t game_id = 0;
};

struct ReportAssistConfigParam {
  uint64_t game_id = 0;
  std::string client_config;
};

struct JudgeLoginPram {
  int32_t account_type = 0;
  uint64_t gameid = 0;
  uint64_t znlid = 0;
  std::string openid;
  std::string uin;
  bool need_certification = true;
  uint32_t mappid = 10001;
  uint32_t clienttype = 1000520;
};

struct QueryUserThirdIdParam {
  std::string user_id;
  std::string ct;
};

struct QueryFeedbackStashInfoParam {
  std::string uin;
  std::string user_id;
  std::string time;
  std::string desc;
  std::string version;
  std::string filename;
  int64_t size = 0;
  std::string feedback_id;
  std::string type = "7";
};

struct QueryLoginTicketInfoParam {
  uint64_t user_id = 0;
  uint64_t game_id = 0;
  std::string refresh_token;
};

struct UploadFile2StashParam {
  std::string file_path;   // local file to upload
  // The file as it was opened and checked by the caller, when it was: the
  // upload's length and bytes come from it, never from the name again.
  // Without it the upload opens `file_path` once and keeps to that file.
  std::shared_ptr<const orbion_platform::KeptFile> file;
  std::string url;         // upload URL issued by the trace service
  std::string secret_id;   // sent as q-ak
  std::string secret_key;  // carried along; the signature does not use it
  std::string sign_key;    // HMAC key issued by the trace service
  std::string sign_time;   // signing time issued by the trace service
};

class HttpRequestUtils {
 public:
  class Pimpl;

  // Where the requests go. Roots are scheme and host without a trailing
  // slash; the CA file (empty: the deployment setting, else the system's)
  // is what HTTPS peers are verified against.
  struct Endpoints {
    std::string webapi_root;
    std::string trace_root;
    std::string ca_file;
  };

  // The client's instance, reached through common::Singleton: endpoints from
  // the deployment settings.
  HttpRequestUtils();
  explicit HttpRequestUtils(Endpoints endpoints);

  // The timeout is the whole transfer's limit in seconds; connecting alone
  // is limited to 15 s.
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
  // GET of the trace service's confirmation with `query` as given (the
  // caller encodes its values).
  bool AsyncReportLogFile2TraceSys(std::string query, HttpRequestCallback callback, uint16_t timeout);
  bool AsyncUploadFile2Stash(std::shared_ptr<UploadFile2StashParam> param, HttpRequestCallback callback,
                             uint16_t timeout);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::base
