/*
 * Sends the program's web requests without blocking the caller on the network. An operation checks
 * its parameters, files the callback in a table under a fresh key and queues a task; a pool worker
 * then makes the call, fills a QueryProtoResult and has FinishRequest take the callback out by
 * that key and run it. The callback must be in the table before the task is queued, or a quick
 * reply would find none. A return of false means that nothing was queued and the callback will not
 * run. User id and ticket for the cookie come from CommonInfo.
 */
#include "http_request_utils.h"

#include <limits>
#include <string>
#include <utility>

#include "common_info.h"
#include "deploy_settings.h"
#include "http_client.h"
#include "http_request_utils_pimpl.h"
#include "json_utils.h"
#include "log_masking.h"
#include "log_utils.h"
#include "singleton.h"
#include "thread_pool.h"
#include "utils.h"

namespace orbion_mac::base {
namespace {

constexpr char kJsonContentType[] = "Content-Type:application/json;charset=utf-8";
// Goes into every request beside the caller's own timeout, which differs from call to call.
constexpr uint32_t kConnectTimeout = 15;

constexpr char kPathApplyFreeTime[] =
    "/api/vireo/rpc/vireo.CloudGamingServer.ApplyFreeCloudGamingTimeQualification";
constexpr char kPathAvailStatus[] = "/api/vireo/rpc/vireo.CloudGamingServer.QueryUserCloudGamingAvailableStatus";
constexpr char kPathGameStInfo[] = "/api/middle/clientapi/auth/get_game_login_ticket";
constexpr char kPathGetProfile[] = "/api/v1/orbion.tessera.game.GameProfile/GetGameProfile";
constexpr char kPathSetProfile[] = "/api/v1/orbion.tessera.game.GameProfile/SetGameProfile";
constexpr char kPathJudgeLogin[] = "/api/vireo/rpc/vireo.AntiAddictServer.JudgeLogin";
constexpr char kPathThirdId[] = "/api/middle/clientapi/auth/get_third_user_id";
// This path and kPathConfirm are appended to the trace root; the other paths go through WebApiUrl.
constexpr char kPathUploadMeta[] = "/api/stash/uploadFilemeta";
constexpr char kPathRefreshTicket[] = "/api/v1/orbion.platform.game.GameLauncher/RefreshGameLoginTicket";
constexpr char kPathConfirm[] = "/confirm_offline_file";

CommonInfo& Store() { return common::Singleton<CommonInfo>::GetInstance(); }

// Serves the default constructor; the other constructor takes its endpoints from the caller.
HttpRequestUtils::Endpoints EndpointsFromDeployment() {
  const common::DeploySettings& s = common::DeploySettings::Get();
  return {s.webapi_root, s.trace_root, ""};
}

// The cookie every POST and GET carries, also when nothing is stored yet.
std::string Cookie(uint64_t znl_id, const std::string& ticket) {
  // Id 42 with no ticket stored gives "znl_id=42;znl_ticket=".
  return "znl_id=" + std::to_string(znl_id) + ";znl_ticket=" + ticket;
}

// The two codes are filled in for a failed call as well, so the callback can tell what went wrong.
// The body is only handed over when the call succeeded; otherwise data stays as the new result had
// it.
void FillResult(bool ok, const common::HttpClientResponse& response, uint64_t znl_id, QueryProtoResult* result) {
  result->response_code = response.response_code;
  result->curl_code = response.curl_code;
  result->znl_id = znl_id;
  result->result = ok;
  if (ok) result->data = response.body;
}

}  // namespace

HttpRequestUtils::Pimpl::Pimpl(Endpoints endpoints) : endpoints_(std::move(endpoints)) {}

// Counts requests still queued or under way. One whose callback is running is no longer counted,
// as FinishRequest takes the entry out before the call.
size_t HttpRequestUtils::Pimpl::PendingCallbacks() {
  std::lock_guard<std::mutex> guard(table_lock_);
  return callbacks_.size();
}

// Gives the callback to the table and its key to the caller, who passes the key on with the task.
// The key is written even when false is returned, but must not be used then: no entry of this
// request stands behind it.
bool HttpRequestUtils::Pimpl::Register(const char* log_name, HttpRequestCallback&& callback, uint64_t* key) {
  *key = NextKey();
  std::lock_guard<std::mutex> guard(table_lock_);
  // emplace does not replace an entry that has the same key, so a clash refuses the new request
  // and leaves the older one its callback.
  if (!callbacks_.emplace(*key, std::move(callback)).second) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]{}, emplace callback failed", log_name);
    return false;
  }
  return true;
}

// Shared last step of the operations that POST. The body is built and turned into text on the
// worker, not in the caller's thread. The builders hold the parameter object by shared pointer and
// read it only then, so a caller must not change it after an operation returned true.
void HttpRequestUtils::Pimpl::QueuePost(uint64_t key, uint16_t timeout, std::string url, std::string extra_header,
                                        std::function<Json::Value()> build_body) {
  common::ThreadPool::GetInstance()->AddTask(
      [self = shared_from_this(), key, timeout, url = std::move(url), extra_header = std::move(extra_header),
       build_body = std::move(build_body)] {
        std::string body = common::JsonCppStringfy(build_body());
        self->DoPostHttpsRequest(body, url, key, timeout, true, extra_header);
      },
      nullptr);
}

// ---- identity checks ----

bool HttpRequestUtils::Pimpl::IsGameIdParamValid(const std::string& game_id) {
  // The ids are compared as text, so "007" does not match a stored 7. With nothing stored the id
  // reads as 0 and "0" would match; the ticket check still refuses the request, as there is no
  // login to send it under.
  uint64_t stored_game = Store().GetLongValue(kCommonInfoLongGameId);
  if (game_id == std::to_string(stored_game) && !Store().GetStringValue(kCommonInfoStringZnlTicket).empty()) {
    return true;
  }
  // Shows the stored id; the calling operation logs the one it was given, so the two lines
  // together show the mismatch.
  LOG_ERROR("[HttpRequestUtils::Pimpl]IsParamValid, game_id {}", stored_game);
  return false;
}

// Stricter than IsGameIdParamValid: the user id has to match the stored one as well. Both ids must
// be plain decimal text without leading zeros or signs, as std::to_string writes them.
bool HttpRequestUtils::Pimpl::IsZnlIdParamValid(const std::string& game_id, const std::string& znl_id) {
  uint64_t stored_user = Store().GetLongValue(kCommonInfoLongZnlId);
  uint64_t stored_game = Store().GetLongValue(kCommonInfoLongGameId);
  if (znl_id == std::to_string(stored_user) && game_id == std::to_string(stored_game) &&
      !Store().GetStringValue(kCommonInfoStringZnlTicket).empty()) {
    return true;
  }
  LOG_ERROR("[HttpRequestUtils::Pimpl]IsParamValid, znl_id {}, game_id {}", stored_user, stored_game);
  return false;
}

// ---- operations ----

bool HttpRequestUtils::Pimpl::AsyncActiveUserCloudTime(std::shared_ptr<ActiveUserCloudTimeParam> param,
                                                       HttpRequestCallback callback, uint16_t timeout) {
  // Has to come before the trace line, which already reads the parameters.
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncActivateCloudGaming, param is null");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncActivateCloudGaming, game_id: {}, znl_id: {}, channel_id: {}",
            param->game_id, param->znl_id, param->vireo_cloud_channel_id);
  // The check compares text, so the number is converted first. It covers the game id and the
  // stored ticket; znl_id is not part of it and goes into the body as given.
  if (!IsGameIdParamValid(std::to_string(param->game_id))) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncActivateCloudGaming, param_game_id {}", param->game_id);
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncActivateCloudGaming", std::move(callback), &key)) return false;
  QueuePost(key, timeout, WebApiUrl(kPathApplyFreeTime), "", [param] {
    Json::Value body(Json::objectValue);
    // The casts name jsoncpp's own 64-bit type, so the id is stored as an integer of full width
    // and written as a JSON number.
    body["game_id"] = Json::UInt64(param->game_id);
    body["znl_id"] = Json::UInt64(param->znl_id);
    body["vireo_cloud_channel_id"] = Json::Int(param->vireo_cloud_channel_id);
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncQueryUserAvailStatus(std::shared_ptr<QueryUserAvailStatusParam> param,
                                                        HttpRequestCallback callback, uint16_t timeout) {
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncRequestChannelInfos, param is null");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncRequestChannelInfos, game_id: {}, znl_id: {}", param->game_id,
            param->znl_id);
  // Both ids are checked against the store before anything is registered, so a request for another
  // user or game than the stored one ends here.
  if (!IsZnlIdParamValid(param->game_id, param->znl_id)) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncRequestChannelInfos, param_znl_id {}, param_game_id {}", param->znl_id,
              param->game_id);
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncRequestChannelInfos", std::move(callback), &key)) return false;
  QueuePost(key, timeout, WebApiUrl(kPathAvailStatus), "", [param] {
    Json::Value body(Json::objectValue);
    // The ids are texts in this parameter and stay so: the body holds "game_id":"7", where
    // AsyncActiveUserCloudTime sends the number 7.
    body["game_id"] = param->game_id;
    body["znl_id"] = param->znl_id;
    body["client_type"] = Json::Int(param->client_type);
    body["need_cloud_gaming_time"] = param->need_cloud_gaming_time;
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncQueryGameStInfo(std::shared_ptr<QueryGameStParam> param,
                                                   HttpRequestCallback callback, uint16_t timeout) {
  // This operation refuses without an error line.
  if (!param) return false;
  // The ct is left out of this line. It does reach the trace of the whole body in
  // DoPostHttpsRequest, but masked, as "ct" is one of the secret member names.
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncQueryGameStInfo, znl_id: {}, service_id: {}", param->user_id,
            param->dst_app_id);
  if (param->user_id.empty() || param->ct.empty() || param->dst_app_id.empty()) return false;
  uint64_t key = 0;
  if (!Register("AsyncQueryGameStInfo", std::move(callback), &key)) return false;
  QueuePost(key, timeout, WebApiUrl(kPathGameStInfo), "", [param] {
    Json::Value body(Json::objectValue);
    body["user_id"] = param->user_id;
    body["ct"] = param->ct;
    body["dst_app_id"] = param->dst_app_id;
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncQueryGameAssistConfig(std::shared_ptr<QueryAssistConfigParam> param,
                                                         HttpRequestCallback callback, uint16_t timeout) {
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryGameAssistConfig, param invalid");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncQueryGameAssistConfig, game_id: {}", param->game_id);
  // 0 is also what CommonInfo gives for a game id that was not set, so an id read too early is
  // refused here instead of being asked for.
  if (param->game_id == 0) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryGameAssistConfig, param invalid");
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncQueryGameAssistConfig", std::move(callback), &key)) return false;
  // Referer() becomes an extra header line of the request. Operations that pass "" here get the
  // JSON content type as their only header.
  QueuePost(key, timeout, WebApiUrl(kPathGetProfile), Referer(), [param] {
    Json::Value body(Json::objectValue);
    body["game_id"] = Json::UInt64(param->game_id);
    body["from_src"] = "ob_mac";
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncReportGameAssistConfig(std::shared_ptr<ReportAssistConfigParam> param,
                                                          HttpRequestCallback callback, uint16_t timeout) {
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncReportGameAssistConfig, param invalid");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncReportGameAssistConfig, game_id: {}", param->game_id);
  // An empty configuration is refused, so this call cannot be used to send a blank one for a game.
  if (param->client_config.empty() || param->game_id == 0) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncReportGameAssistConfig, param invalid");
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncReportGameAssistConfig", std::move(callback), &key)) return false;
  QueuePost(key, timeout, WebApiUrl(kPathSetProfile), Referer(), [param] {
    Json::Value body(Json::objectValue);
    body["game_id"] = Json::UInt64(param->game_id);
    body["client_config"] = param->client_config;
    body["from_src"] = "ob_mac";
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncJudgeLogin(std::shared_ptr<JudgeLoginPram> param, HttpRequestCallback callback,
                                              uint16_t timeout) {
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncJudgeLogin, param invalid");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncJudgeLogin, game_id: {}", param->gameid);
  // Only openid and gameid are required. The other members, znlid and uin among them, are sent as
  // they are, also when empty or 0.
  if (param->openid.empty() || param->gameid == 0) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncJudgeLogin, param invalid");
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncJudgeLogin", std::move(callback), &key)) return false;
  QueuePost(key, timeout, WebApiUrl(kPathJudgeLogin), "", [param] {
    Json::Value body(Json::objectValue);
    // The member names of this body have no underscore in "gameid" and "znlid", unlike the other
    // bodies here. They are part of the request's format, so do not bring them in line with the
    // rest.
    body["gameid"] = Json::UInt64(param->gameid);
    body["znlid"] = Json::UInt64(param->znlid);
    body["openid"] = param->openid;
    body["account_type"] = Json::Int(param->account_type);
    body["need_certification"] = param->need_certification;
    body["mappid"] = Json::UInt(param->mappid);
    body["clienttype"] = Json::UInt(param->clienttype);
    body["from_src"] = "mac";
    body["uin"] = param->uin;
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncQueryUserThirdId(std::shared_ptr<QueryUserThirdIdParam> param,
                                                    HttpRequestCallback callback, uint16_t timeout) {
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryUserThirdId, param invalid");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncQueryUserThirdId, znl_id: {}", param->user_id);
  // Unlike AsyncQueryGameStInfo, which needs the same two values and a target id, this operation
  // logs its refusal.
  if (param->user_id.empty() || param->ct.empty()) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryUserThirdId, param invalid");
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncQueryUserThirdId", std::move(callback), &key)) return false;
  QueuePost(key, timeout, WebApiUrl(kPathThirdId), "", [param] {
    Json::Value body(Json::objectValue);
    body["user_id"] = param->user_id;
    body["ct"] = param->ct;
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncQueryFeedbackStashInfo(std::shared_ptr<QueryFeedbackStashInfoParam> param,
                                                          HttpRequestCallback callback, uint16_t timeout) {
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, param invalid");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, znl_id: {}", param->user_id);
  // The uin is not checked and may go out empty, as it does when none is stored. A size of 0 or
  // less is refused, since it describes no package to upload.
  if (param->user_id.empty() || param->filename.empty() || param->feedback_id.empty() || param->size <= 0) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, param invalid");
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncQueryFeedbackStashInfo", std::move(callback), &key)) return false;
  // Goes to the trace root instead of the web API root. The reply is what feedback::ReadStashInfo
  // reads the upload's url and signing values from.
  QueuePost(key, timeout, endpoints_.trace_root + kPathUploadMeta, "", [param] {
    Json::Value body(Json::objectValue);
    body["uin"] = param->uin;
    body["user_id"] = param->user_id;
    body["time"] = param->time;
    body["desc"] = param->desc;
    body["version"] = param->version;
    // This and the "ext" and "childtype" members below are fixed and not taken from the
    // parameters. Note the types: 0 is a number here, while "childtype" is the text "0".
    body["game_id"] = 0;
    body["filename"] = param->filename;
    body["size"] = Json::Int64(param->size);
    body["feedback_id"] = param->feedback_id;
    body["type"] = param->type;
    body["ext"] = "";
    body["childtype"] = "0";
    return body;
  });
  return true;
}

bool HttpRequestUtils::Pimpl::AsyncQueryLoginTicket(std::shared_ptr<QueryLoginTicketInfoParam> param,
                                                    HttpRequestCallback callback, uint16_t timeout) {
  if (!param) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryLoginTicket, param invalid");
    return false;
  }
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncQueryLoginTicket, znl_id: {}", param->user_id);
  // All three values are needed. The refresh token is missing from the trace line above on purpose
  // of secrecy: in the body's trace it is masked, as its name holds "token".
  if (param->user_id == 0 || param->game_id == 0 || param->refresh_token.empty()) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncQueryLoginTicket, param invalid");
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncQueryLoginTicket", std::move(callback), &key)) return false;
  QueuePost(key, timeout, WebApiUrl(kPathRefreshTicket), Referer(), [param] {
    Json::Value body(Json::objectValue);
    body["user_id"] = Json::UInt64(param->user_id);
    body["game_id"] = Json::UInt64(param->game_id);
    body["refresh_token"] = param->refresh_token;
    return body;
  });
  return true;
}

// The query is appended to the URL as it stands, so its values must be encoded already, as
// feedback::ConfirmQuery does. A raw "&" or "#" in a value would change what the service reads.
bool HttpRequestUtils::Pimpl::AsyncReportLogFile2TraceSys(std::string query, HttpRequestCallback callback,
                                                          uint16_t timeout) {
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncReportLogFile2TraceSys");
  if (query.empty()) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncReportLogFile2TraceSys, param invalid");
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncReportLogFile2TraceSys", std::move(callback), &key)) return false;
  std::string url = endpoints_.trace_root + kPathConfirm + "?" + query;
  // Queued directly and not through QueuePost, as a GET has no body to build.
  common::ThreadPool::GetInstance()->AddTask(
      [self = shared_from_this(), url = std::move(url), key, timeout] {
        self->DoGetHttpsRequest(url, key, timeout, true);
      },
      nullptr);
  return true;
}

// Opening the file, checking the URL and signing are done in the caller's thread, so those
// failures come back as false. Only the transfer itself runs on a worker, and its failure reaches
// the callback. A file_path is required even when the parameter brings an opened file.
bool HttpRequestUtils::Pimpl::AsyncUploadFile2Stash(std::shared_ptr<UploadFile2StashParam> param,
                                                    HttpRequestCallback callback, uint16_t timeout) {
  LOG_TRACE("[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash");
  if (!param || param->file_path.empty() || param->url.empty()) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, param invalid");
    return false;
  }
  // One file from its check to its last byte sent: what stands at the name
  // later (another file, a link, a FIFO) is never read.
  std::shared_ptr<const orbion_platform::KeptFile> file = param->file;
  // Without an opened file from the caller, the file is opened by name here. The largest number is
  // passed as the limit, so no bound on the size is set at this point; the feedback upload checks
  // its own before it asks.
  if (!file) {
    file = std::make_shared<orbion_platform::KeptFile>(
        orbion_platform::OpenKeptFileForReading(param->file_path, std::numeric_limits<uint64_t>::max()));
  }
  // A file that could not be opened counts as length 0 and is refused below together with an empty
  // one.
  const int64_t size = file->ok() ? static_cast<int64_t>(file->size) : 0;
  std::string host;
  std::string path;
  // The URL is only parsed when there is something to send. The log line gives the length for both
  // causes: 0 points to the file, a positive length to a URL that did not parse.
  if (size < 1 || !ParseStashPath(param->url, &host, &path)) {
    LOG_ERROR("[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, file length: {}", size);
    return false;
  }
  uint64_t key = 0;
  if (!Register("AsyncUploadFile2Stash", std::move(callback), &key)) return false;
  // One text serves both the signature and the "content_length" header. They have to agree to the
  // last character, so do not format the number a second time elsewhere.
  const std::string length = std::to_string(size);
  // Host and path come from the same URL that the request is sent to, and the host signed here is
  // the one sent in the "host" header.
  std::string authorization =
      BuildStashUploadSign(param->secret_id, param->secret_key, path, param->sign_key, param->sign_time, host, length);
  // The task holds the opened file and the parameters, so both live until the transfer is over,
  // whatever the caller lets go of in the meantime.
  common::ThreadPool::GetInstance()->AddTask(
      [self = shared_from_this(), param, file, host = std::move(host), length,
       authorization = std::move(authorization), key, timeout] {
        self->DoUploadFile2Stash(*file, param->url, host, length, authorization, key, timeout);
      },
      nullptr);
  return true;
}

// ---- performers ----

void HttpRequestUtils::Pimpl::FinishRequest(Performer performer, uint64_t key, QueryProtoResult* result) {
  // Declared outside the block so that the callback outlives the lock and is run, and later
  // destroyed, without it. The performer only chooses the trace line. The result belongs to the
  // calling performer and is gone when that returns, so a callback must copy what it wants to
  // keep.
  HttpRequestCallback callback;
  {
    std::lock_guard<std::mutex> guard(table_lock_);
    auto node = callbacks_.extract(key);
    // A key that was finished before has no entry any more: the second call does nothing.
    if (node.empty()) return;
    callback = std::move(node.mapped());
  }
  switch (performer) {
    case Performer::kPost:
      LOG_TRACE("[HttpRequestUtils::Pimpl]DoPostHttpsRequest, callback");
      break;
    case Performer::kGet:
      LOG_TRACE("[HttpRequestUtils::Pimpl]DoGetHttpsRequest, callback");
      break;
    case Performer::kUpload:
      LOG_TRACE("[HttpRequestUtils::Pimpl]DoUploadFile2Stash, callback");
      break;
  }
  // Outside the table lock: a callback that takes its time (a reply to
  // parse, a component's own locks) holds no other request's callback and
  // no registration. The entry left the table before the call, so a
  // throwing callback still runs only once.
  if (callback) callback(result);
}

// Runs on a worker. The log gets a masked copy of the body, the request the real one.
void HttpRequestUtils::Pimpl::DoPostHttpsRequest(const std::string& body, const std::string& url, uint64_t key,
                                                 uint32_t timeout, bool with_cookie,
                                                 const std::string& extra_header) {
  LOG_TRACE("[HttpRequestUtils::Pimpl]DoPostHttpsRequest, request_body {}, request_url {}", MaskSecretsForLog(body),
            url);
  common::HttpClientRequest request;
  request.type = common::HttpClientRequest::kPost;
  request.url = url;
  request.body = body;
  request.headers.push_back(kJsonContentType);
  // An empty text means no extra header; pushing it would add a blank header line to the request.
  if (!extra_header.empty()) request.headers.push_back(extra_header);
  PerformWebCall(Performer::kPost, std::move(request), key, timeout, with_cookie);
}

void HttpRequestUtils::Pimpl::DoGetHttpsRequest(const std::string& url, uint64_t key, uint32_t timeout,
                                                bool with_cookie) {
  LOG_TRACE("[HttpRequestUtils::Pimpl]DoGetHttpsRequest, request_url {}", url);
  common::HttpClientRequest request;
  request.type = common::HttpClientRequest::kGet;
  request.url = url;
  request.headers.push_back(kJsonContentType);
  PerformWebCall(Performer::kGet, std::move(request), key, timeout, with_cookie);
}

// Common part of POST and GET, from the limits and the cookie to the callback. It holds its worker
// until the reply is there or the call has failed, and the callback runs on that same thread. A
// failed call takes the same path to FinishRequest, so the caller hears of it too.
void HttpRequestUtils::Pimpl::PerformWebCall(Performer performer, common::HttpClientRequest request, uint64_t key,
                                             uint32_t timeout, bool with_cookie) {
  auto result = std::make_unique<QueryProtoResult>();
  result->result = true;
  request.connect_timeout = kConnectTimeout;
  request.timeout = timeout;
  request.ca_file = endpoints_.ca_file;
  // Sets a bound on the reply, so that the size of what is kept in memory is not left to the
  // server.
  request.max_body_bytes = kMaxReplyBytes;
  // The user id read here is the one the cookie carries and the result reports.
  uint64_t znl_id = Store().GetLongValue(kCommonInfoLongZnlId);
  // Read when the request runs and not when it was queued: a ticket renewed while the task waited
  // is the one that is sent.
  std::string ticket = Store().GetStringValue(kCommonInfoStringZnlTicket);
  if (with_cookie) request.cookie = Cookie(znl_id, ticket);

  common::HttpClientResponse response;
  bool ok = common::Singleton<common::HttpClient>::GetInstance().PerformHttpRequest(request, &response);
  // Replaces the true set above with the outcome of the call.
  FillResult(ok, response, znl_id, result.get());
  if (performer == Performer::kPost) {
    LOG_TRACE("[HttpRequestUtils::Pimpl]DoPostHttpsRequest, result: {}, response_code: {}, response_data: {}",
              result->result, result->response_code, MaskSecretsForLog(result->data));
  } else {
    LOG_TRACE("[HttpRequestUtils::Pimpl]DoGetHttpsRequest, result: {}, response_code: {}, response_data: {}",
              result->result, result->response_code, MaskSecretsForLog(result->data));
  }
  FinishRequest(performer, key, result.get());
}

// Sends the opened file, not whatever stands at its path by now. Unlike PerformWebCall it sets no
// cookie, so the user's ticket does not go to the storage host. Headers and signature were
// prepared by AsyncUploadFile2Stash and must be passed on unchanged.
void HttpRequestUtils::Pimpl::DoUploadFile2Stash(const orbion_platform::KeptFile& file, const std::string& url,
                                                 const std::string& host, const std::string& length,
                                                 const std::string& authorization, uint64_t key, uint32_t timeout) {
  LOG_TRACE("[HttpRequestUtils::Pimpl]DoUploadFile2Stash, request_url {}", url);
  auto result = std::make_unique<QueryProtoResult>();
  result->result = true;

  common::HttpClientRequest request;
  request.url = url;
  // "content_length" (underscore) is what the storage signs; the body's real
  // Content-Length is the HTTP client's own.
  request.headers = {"Content-Type:application/zip", "host:" + host, "content_length:" + length,
                     "authorization:" + authorization};
  request.connect_timeout = kConnectTimeout;
  request.timeout = timeout;
  request.ca_file = endpoints_.ca_file;
  request.max_body_bytes = kMaxReplyBytes;

  common::HttpClientResponse response;
  bool ok = common::Singleton<common::HttpClient>::GetInstance().PerformUploadFile(file, request, &response);
  // The user id only labels the result here, as none was sent; it is read after the transfer, so
  // it is the one stored at that time.
  FillResult(ok, response, Store().GetLongValue(kCommonInfoLongZnlId), result.get());
  LOG_TRACE("[HttpRequestUtils::Pimpl]DoUploadFile2Stash, result: {}, response_code: {}, response_data: {}",
            result->result, result->response_code, MaskSecretsForLog(result->data));
  FinishRequest(Performer::kUpload, key, result.get());
}

// ---- public face ----

HttpRequestUtils::HttpRequestUtils() : HttpRequestUtils(EndpointsFromDeployment()) {}

// Pimpl has to be owned by a shared pointer: its operations call shared_from_this for the tasks
// they queue, which throws without such an owner.
HttpRequestUtils::HttpRequestUtils(Endpoints endpoints) : pimpl_(std::make_shared<Pimpl>(std::move(endpoints))) {}

// Like the other operations below, this hands its arguments on to Pimpl. On true the callback
// waits in the table for the end of the call and then runs on a worker, so it has to do its own
// locking.
bool HttpRequestUtils::AsyncActiveUserCloudTime(std::shared_ptr<ActiveUserCloudTimeParam> param,
                                                HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncActiveUserCloudTime(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncQueryUserAvailStatus(std::shared_ptr<QueryUserAvailStatusParam> param,
                                                 HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncQueryUserAvailStatus(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncQueryGameStInfo(std::shared_ptr<QueryGameStParam> param, HttpRequestCallback callback,
                                            uint16_t timeout) {
  return pimpl_->AsyncQueryGameStInfo(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncQueryGameAssistConfig(std::shared_ptr<QueryAssistConfigParam> param,
                                                  HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncQueryGameAssistConfig(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncReportGameAssistConfig(std::shared_ptr<ReportAssistConfigParam> param,
                                                   HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncReportGameAssistConfig(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncJudgeLogin(std::shared_ptr<JudgeLoginPram> param, HttpRequestCallback callback,
                                       uint16_t timeout) {
  return pimpl_->AsyncJudgeLogin(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncQueryUserThirdId(std::shared_ptr<QueryUserThirdIdParam> param,
                                             HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncQueryUserThirdId(std::move(param), std::move(callback), timeout);
}

// On false the callback stays silent, so a caller with steps waiting for the answer has to end
// them itself, as the feedback upload does by rejecting its chain.
bool HttpRequestUtils::AsyncQueryFeedbackStashInfo(std::shared_ptr<QueryFeedbackStashInfoParam> param,
                                                   HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncQueryFeedbackStashInfo(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncQueryLoginTicket(std::shared_ptr<QueryLoginTicketInfoParam> param,
                                             HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncQueryLoginTicket(std::move(param), std::move(callback), timeout);
}

bool HttpRequestUtils::AsyncReportLogFile2TraceSys(std::string query, HttpRequestCallback callback,
                                                   uint16_t timeout) {
  return pimpl_->AsyncReportLogFile2TraceSys(std::move(query), std::move(callback), timeout);
}

// The timeout covers the whole transfer, so it should grow with the file; the feedback upload
// takes it from StashUploadTimeout.
bool HttpRequestUtils::AsyncUploadFile2Stash(std::shared_ptr<UploadFile2StashParam> param,
                                             HttpRequestCallback callback, uint16_t timeout) {
  return pimpl_->AsyncUploadFile2Stash(std::move(param), std::move(callback), timeout);
}

}  // namespace orbion_mac::base
