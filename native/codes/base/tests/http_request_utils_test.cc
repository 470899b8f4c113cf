/*
 * Runs the asynchronous web client against a local HTTP server and checks what goes over the wire,
 * what the callback receives and what the log shows. A request passes the client's checks on its
 * record, is registered, is sent by a pool worker and ends in one callback on a thread other than
 * the caller's. The identity the client sends and checks comes from the CommonInfo singleton, so
 * the fixture resets that store before each test. Operations() supplies one valid call per
 * operation to the tests that cover them together, and Recorder collects the callbacks. Tests that
 * need the pending count, the identity checks or the file upload use the Pimpl directly.
 */
#include "http_request_utils.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base_test_support.h"
#include "common_info.h"
#include "http_request_utils_pimpl.h"
#include "singleton.h"
#include "test_support/http_test_server.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using namespace orbion_mac::base;
using base_test::Recorder;
using test_support::HttpReply;
using test_support::HttpTestServer;

// A text that occurs nowhere else, so that finding it in the log can only mean that the ticket was
// written there. The cookie checks spell it out.
constexpr char kTicket[] = "tkt-secret-abc";

// Gives each test a fresh identity in the store, a server of its own, a running pool and a
// captured log.
class HttpRequestUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommonInfo& store = Store();
    // The store is a singleton that outlives a test, so values left by the one before are dropped
    // first. The ids set next are the ones the valid records in Operations() carry; with another
    // game id the client would refuse some of them.
    store.Finalize();
    store.SetValue(kCommonInfoLongZnlId, 7);
    store.SetValue(kCommonInfoLongGameId, 1001);
    store.SetValue(kCommonInfoStringZnlTicket, kTicket);
  }

  static CommonInfo& Store() { return common::Singleton<CommonInfo>::GetInstance(); }

  // Both web roots point at the one test server, so a request reaches it whichever root its
  // operation uses. The third value is the CA file, which plain HTTP does not need.
  HttpRequestUtils::Endpoints Roots() const { return {server_.BaseUrl(), server_.BaseUrl(), ""}; }

  // A request through `client` that must reach the server; waits for its
  // callback.
  QueryProtoResult RoundTrip(HttpRequestUtils& client) {
    // The callback keeps a bare pointer to this local recorder, so the function must not return
    // before the call has come. Callers also use this as a marker: once it returns, a request made
    // later than theirs has been through the whole path.
    Recorder recorder;
    auto param = std::make_shared<QueryGameStParam>();
    *param = {"7", "ct", "app"};
    EXPECT_TRUE(client.AsyncQueryGameStInfo(param, recorder.Callback(), 5));
    EXPECT_TRUE(recorder.WaitFor(1));
    return recorder.Result(0);
  }

  test_support::LogCapture log_;
  HttpTestServer server_;
  base_test::PoolRun pool_;  // stopped first: no worker outlives the test's objects
};

// One call of each operation with a valid record.
struct OperationCase {
  const char* name;
  // Builds the record and starts the request; the result is false when the client refuses the
  // record, in which case the callback is not called.
  std::function<bool(HttpRequestUtils&, HttpRequestCallback, uint16_t)> call;
  const char* method;
  // The path with its query, compared character by character as the server received it.
  std::string target;
  // The exact JSON text, with member names in alphabetical order; empty for the GET.
  std::string body;
  // Whether the request must carry a Referer; if not, the header must be absent.
  bool referer;
};

// Ten operations, each with a record that passes the client's checks against the store as SetUp
// leaves it. The upload to the object storage is not among them, as it goes to a URL from its own
// record and not to a path under the roots.
std::vector<OperationCase> Operations() {
  return {
      {"ActiveUserCloudTime",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         auto p = std::make_shared<ActiveUserCloudTimeParam>();
         // This id must equal the stored game id: RefusedRecordsNeverReachTheNetwork shows 1002
         // being refused.
         p->game_id = 1001;
         p->znl_id = 7;
         p->vireo_cloud_channel_id = 11005;
         return c.AsyncActiveUserCloudTime(p, std::move(cb), timeout);
       },
       "POST", "/api/vireo/rpc/vireo.CloudGamingServer.ApplyFreeCloudGamingTimeQualification",
       R"({"game_id":1001,"vireo_cloud_channel_id":11005,"znl_id":7})", false},
      {"QueryUserAvailStatus",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         auto p = std::make_shared<QueryUserAvailStatusParam>();
         // Here the ids are texts and are compared as such with the stored ones, and they stay
         // quoted in the body.
         p->game_id = "1001";
         p->znl_id = "7";
         p->client_type = 2;
         p->need_cloud_gaming_time = true;
         return c.AsyncQueryUserAvailStatus(p, std::move(cb), timeout);
       },
       "POST", "/api/vireo/rpc/vireo.CloudGamingServer.QueryUserCloudGamingAvailableStatus",
       R"({"client_type":2,"game_id":"1001","need_cloud_gaming_time":true,"znl_id":"7"})", false},
      {"QueryGameStInfo",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         auto p = std::make_shared<QueryGameStParam>();
         p->user_id = "7";
         p->ct = "ct-1";
         p->dst_app_id = "app-9";
         return c.AsyncQueryGameStInfo(p, std::move(cb), timeout);
       },
       "POST", "/api/middle/clientapi/auth/get_game_login_ticket", R"({"ct":"ct-1","dst_app_id":"app-9","user_id":"7"})",
       false},
      {"QueryGameAssistConfig",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         auto p = std::make_shared<QueryAssistConfigParam>();
         // Not the stored game id 1001: this operation accepts another game and refuses only 0.
         // The from_src member of the body is not set here; the client's side supplies it.
         p->game_id = 26;
         return c.AsyncQueryGameAssistConfig(p, std::move(cb), timeout);
       },
       "POST", "/api/v1/orbion.tessera.game.GameProfile/GetGameProfile", R"({"from_src":"ob_mac","game_id":26})", true},
      {"ReportGameAssistConfig",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         auto p = std::make_shared<ReportAssistConfigParam>();
         p->game_id = 2;
         p->client_config = "AQB7fQ==";
         return c.AsyncReportGameAssistConfig(p, std::move(cb), timeout);
       },
       "POST", "/api/v1/orbion.tessera.game.GameProfile/SetGameProfile",
       R"({"client_config":"AQB7fQ==","from_src":"ob_mac","game_id":2})", true},
      {"JudgeLogin",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         // Five of the nine members in the body are set here. The other four, clienttype,
         // from_src, mappid and need_certification, must appear with fixed values without the
         // caller's help.
         auto p = std::make_shared<JudgeLoginPram>();
         p->account_type = 1;
         p->gameid = 1001;
         p->znlid = 7;
         p->openid = "open-1";
         p->uin = "12345";
         return c.AsyncJudgeLogin(p, std::move(cb), timeout);
       },
       "POST", "/api/vireo/rpc/vireo.AntiAddictServer.JudgeLogin",
       R"({"account_type":1,"clienttype":1000520,"from_src":"mac","gameid":1001,"mappid":10001,)"
       R"("need_certification":true,"openid":"open-1","uin":"12345","znlid":7})",
       false},
      {"QueryUserThirdId",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         auto p = std::make_shared<QueryUserThirdIdParam>();
         p->user_id = "7";
         p->ct = "ct-1";
         return c.AsyncQueryUserThirdId(p, std::move(cb), timeout);
       },
       "POST", "/api/middle/clientapi/auth/get_third_user_id", R"({"ct":"ct-1","user_id":"7"})", false},
      {"QueryFeedbackStashInfo",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         // Eight of the twelve members in the body are set here; childtype, ext, game_id and type
         // come without the caller. The game_id is sent as 0 even though the store holds 1001.
         auto p = std::make_shared<QueryFeedbackStashInfoParam>();
         p->uin = "12345";
         p->user_id = "7";
         p->time = "2024-01-02";
         p->desc = "uploaded by orbionmac";
         p->version = "1.0.5.289";
         p->filename = "orbion_log_7_1.0.5.289_1700000000";
         p->size = 4096;
         p->feedback_id = "F1";
         return c.AsyncQueryFeedbackStashInfo(p, std::move(cb), timeout);
       },
       "POST", "/api/stash/uploadFilemeta",
       R"({"childtype":"0","desc":"uploaded by orbionmac","ext":"","feedback_id":"F1",)"
       R"("filename":"orbion_log_7_1.0.5.289_1700000000","game_id":0,"size":4096,"time":"2024-01-02",)"
       R"("type":"7","uin":"12345","user_id":"7","version":"1.0.5.289"})",
       false},
      {"QueryLoginTicket",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         auto p = std::make_shared<QueryLoginTicketInfoParam>();
         p->user_id = 7;
         // The largest uint64_t. It must arrive digit for digit, which would fail if the number
         // passed through a signed integer or a double on its way into the JSON.
         p->game_id = 18446744073709551615ull;
         p->refresh_token = "rt-1";
         return c.AsyncQueryLoginTicket(p, std::move(cb), timeout);
       },
       "POST", "/api/v1/orbion.platform.game.GameLauncher/RefreshGameLoginTicket",
       R"({"game_id":18446744073709551615,"refresh_token":"rt-1","user_id":7})", true},
      {"ReportLogFile2TraceSys",
       [](HttpRequestUtils& c, HttpRequestCallback cb, uint16_t timeout) {
         // The characters | and ^ must reach the server as they are: the query is already built by
         // the caller, and encoding it here would change it.
         return c.AsyncReportLogFile2TraceSys("uin=1&id=F|x^y&file_name=N&upload=1&app_id=A&type=2", std::move(cb), timeout);
       },
       "GET", "/confirm_offline_file?uin=1&id=F|x^y&file_name=N&upload=1&app_id=A&type=2", "", false},
  };
}

TEST_F(HttpRequestUtilsTest, EachOperationSendsItsRequest) {
  server_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return HttpReply::Ok(R"({"result":0})"); });
  HttpRequestUtils client(Roots());
  const auto ops = Operations();
  for (size_t i = 0; i < ops.size(); ++i) {
    const OperationCase& op = ops[i];
    SCOPED_TRACE(op.name);
    Recorder recorder;
    ASSERT_TRUE(op.call(client, recorder.Callback(), 5));
    ASSERT_TRUE(recorder.WaitFor(1));

    // Each turn also makes one round trip of its own (below).
    ASSERT_EQ(server_.RequestCount(), 2 * i + 1);
    // The operation's request is the latest one: it has been answered, and this turn's extra round
    // trip has not started yet.
    const test_support::HttpRequestRecord r = server_.Requests().back();
    EXPECT_EQ(r.method, op.method);
    EXPECT_EQ(r.target, op.target);
    EXPECT_EQ(r.body, op.body);
    EXPECT_EQ(r.Headers("Content-Type"), std::vector<std::string>{"application/json;charset=utf-8"});
    // Comparing the whole list of values also shows that the header is sent once and not repeated.
    EXPECT_EQ(r.Headers("Cookie"), std::vector<std::string>{"znl_id=7;znl_ticket=tkt-secret-abc"});
    if (op.referer) {
      EXPECT_EQ(r.Headers("Referer"), std::vector<std::string>{server_.BaseUrl() + "/"});
    } else {
      EXPECT_FALSE(r.HasHeader("Referer"));
    }

    QueryProtoResult result = recorder.Result(0);
    EXPECT_TRUE(result.result);
    // An HTTP 200 is reported as 0. Other statuses keep their number, so a 404 gives 404.
    EXPECT_EQ(result.response_code, 0);
    EXPECT_EQ(result.curl_code, 0);
    EXPECT_EQ(result.znl_id, 7u);
    EXPECT_EQ(result.data, R"({"result":0})");
    // The callback comes from another thread, so callers must not count on running in the thread
    // that asked.
    EXPECT_NE(recorder.Thread(0), std::this_thread::get_id());
    // Exactly once: a later round trip does not call it again.
    RoundTrip(client);
    EXPECT_EQ(recorder.Count(), 1u);
    // Two requests per turn: the fourth operation (i = 3) is the seventh request and its round
    // trip the eighth. A request sent twice would upset the count here or in the next turn.
    ASSERT_EQ(server_.RequestCount(), 2 * i + 2);
  }
}

TEST_F(HttpRequestUtilsTest, EveryOperationMapsTheOutcomes) {
  // What the server does and what the callback must then report. The result member tells whether
  // the transfer worked, not whether the server was content: a 404 still has result true and keeps
  // its body.
  struct Outcome {
    const char* name;
    HttpReply reply;
    // In seconds. The row that is never answered uses 1, so that the test does not sit through 5.
    uint16_t timeout;
    bool result;
    int32_t response_code;
    int32_t curl_code;
    std::string data;
  };
  const Outcome outcomes[] = {
      {"200", HttpReply::Ok(R"({"result":0})"), 5, true, 0, 0, R"({"result":0})"},
      {"404", HttpReply::Status(404, "no such thing"), 5, true, 404, 0, "no such thing"},
      {"not JSON", HttpReply::Ok("<html>busy</html>", "text/html"), 5, true, 0, 0, "<html>busy</html>"},
      {"timeout", HttpReply::HoldOpen(), 1, false, 0, CURLE_OPERATION_TIMEDOUT, ""},
  };
  const auto ops = Operations();
  // Starts all the operations before waiting for the first, so that their requests overlap. Each
  // has its own recorder, which shows whether an answer went to the wrong callback or came twice.
  auto run_all = [&](HttpRequestUtils& client, uint16_t timeout) {
    // Recorders are held by pointer because a callback remembers its recorder's address. The
    // vector may grow and be returned while those addresses stay the same.
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (const OperationCase& op : ops) {
      recorders.push_back(std::make_unique<Recorder>());
      EXPECT_TRUE(op.call(client, recorders.back()->Callback(), timeout)) << op.name;
    }
    for (auto& r : recorders) EXPECT_TRUE(r->WaitFor(1));
    return recorders;
  };
  HttpRequestUtils client(Roots());
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.name);
    // The handler is replaced only after run_all has seen every callback of the outcome before, so
    // no request gets the next row's reply. The reply is copied into the handler.
    server_.SetDefaultHandler([reply = o.reply](const test_support::HttpRequestRecord&) { return reply; });
    auto recorders = run_all(client, o.timeout);
    for (size_t i = 0; i < ops.size(); ++i) {
      QueryProtoResult r = recorders[i]->Result(0);
      EXPECT_EQ(r.result, o.result) << ops[i].name;
      EXPECT_EQ(r.response_code, o.response_code) << ops[i].name;
      EXPECT_EQ(r.curl_code, o.curl_code) << ops[i].name;
      EXPECT_EQ(r.data, o.data) << ops[i].name;
      EXPECT_EQ(r.znl_id, 7u) << ops[i].name;
    }
    // Exactly once each: nothing more arrives while a last round trip runs.
    server_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return HttpReply::Ok("{}"); });
    RoundTrip(client);
    for (auto& r : recorders) EXPECT_EQ(r->Count(), 1u);
  }

  // The port was bound and closed again, so a connection to it is refused at once. The failure
  // reaches the callback: the call itself still returns true, since the record was valid.
  const std::string closed = "http://127.0.0.1:" + std::to_string(base_test::ClosedPort());
  HttpRequestUtils unreachable({closed, closed, ""});
  auto recorders = run_all(unreachable, 5);
  for (size_t i = 0; i < ops.size(); ++i) {
    QueryProtoResult r = recorders[i]->Result(0);
    EXPECT_FALSE(r.result) << ops[i].name;
    EXPECT_EQ(r.curl_code, CURLE_COULDNT_CONNECT) << ops[i].name;
    EXPECT_EQ(r.response_code, 0) << ops[i].name;
    EXPECT_EQ(r.data, "") << ops[i].name;
  }
}

// A record that breaks a rule must make the call return false at once, with its ERROR lines in the
// log, no callback, nothing left in the table of pending callbacks and no request at the server.
TEST_F(HttpRequestUtilsTest, RefusedRecordsNeverReachTheNetwork) {
  // The inner object is used because it offers PendingCallbacks() and the upload operation, which
  // the checks below need.
  auto pimpl = std::make_shared<HttpRequestUtils::Pimpl>(Roots());
  test_support::TempDir dir;
  const std::string empty_file = dir.File("empty.zip");
  const std::string some_file = dir.File("some.zip");
  ASSERT_TRUE(test_support::WriteFile(empty_file, ""));
  // Two bytes, enough to pass the check for an empty file. The rows with a bad URL then expect
  // "file length: 2" in the log.
  ASSERT_TRUE(test_support::WriteFile(some_file, "PK"));

  auto free_time = [](uint64_t game) {
    auto p = std::make_shared<ActiveUserCloudTimeParam>();
    p->game_id = game;
    return p;
  };
  // The ids are passed as texts so that a row can try a form such as "01001", which no number
  // could express.
  auto avail = [](std::string game, std::string user) {
    auto p = std::make_shared<QueryUserAvailStatusParam>();
    p->game_id = std::move(game);
    p->znl_id = std::move(user);
    return p;
  };
  auto st = [](std::string user, std::string ct, std::string app) {
    auto p = std::make_shared<QueryGameStParam>();
    *p = {std::move(user), std::move(ct), std::move(app)};
    return p;
  };
  auto report = [](uint64_t game, std::string config) {
    auto p = std::make_shared<ReportAssistConfigParam>();
    *p = {game, std::move(config)};
    return p;
  };
  auto judge = [](uint64_t game, std::string openid) {
    auto p = std::make_shared<JudgeLoginPram>();
    p->gameid = game;
    p->openid = std::move(openid);
    return p;
  };
  auto third = [](std::string user, std::string ct) {
    auto p = std::make_shared<QueryUserThirdIdParam>();
    *p = {std::move(user), std::move(ct)};
    return p;
  };
  // All four required members are parameters, so that a row can spoil one and keep the other three
  // valid.
  auto meta = [](std::string user, std::string file, std::string feedback, int64_t size) {
    auto p = std::make_shared<QueryFeedbackStashInfoParam>();
    p->user_id = std::move(user);
    p->filename = std::move(file);
    p->feedback_id = std::move(feedback);
    p->size = size;
    return p;
  };
  auto ticket = [](uint64_t user, uint64_t game, std::string token) {
    auto p = std::make_shared<QueryLoginTicketInfoParam>();
    *p = {user, game, std::move(token)};
    return p;
  };
  auto upload = [](std::string path, std::string url) {
    auto p = std::make_shared<UploadFile2StashParam>();
    p->file_path = std::move(path);
    p->url = std::move(url);
    return p;
  };

  // One refused call. The rows differ from a valid record in a single point where they can, so
  // that a refusal points to one rule.
  struct Case {
    const char* name;
    std::function<bool(HttpRequestCallback)> call;
    // Each entry must be the end of its log line. When the identity is wrong there are two: first
    // the stored ids, then those of the record. The method names inside are matched as logged, and
    // some differ from the method called, such as AsyncActivateCloudGaming. An empty list demands
    // that no ERROR line appears.
    std::vector<std::string> error_lines;  // in order; none for a silent refusal
    const char* silent_name = nullptr;     // a silent refusal: no ERROR line with this name
  };
  const Case cases[] = {
      {"free time for another game",
       [&](HttpRequestCallback cb) { return pimpl->AsyncActiveUserCloudTime(free_time(1002), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]IsParamValid, game_id 1001",
        "[HttpRequestUtils::Pimpl]AsyncActivateCloudGaming, param_game_id 1002"}},
      {"free time without a record",
       [&](HttpRequestCallback cb) { return pimpl->AsyncActiveUserCloudTime(nullptr, std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncActivateCloudGaming, param is null"}},
      {"availability with a leading zero",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryUserAvailStatus(avail("01001", "7"), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]IsParamValid, znl_id 7, game_id 1001",
        "[HttpRequestUtils::Pimpl]AsyncRequestChannelInfos, param_znl_id 7, param_game_id 01001"}},
      {"availability for another user",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryUserAvailStatus(avail("1001", "8"), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]IsParamValid, znl_id 7, game_id 1001",
        "[HttpRequestUtils::Pimpl]AsyncRequestChannelInfos, param_znl_id 8, param_game_id 1001"}},
      {"game ticket without ct",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryGameStInfo(st("7", "", "app"), std::move(cb), 5); },
       {},
       "AsyncQueryGameStInfo"},
      {"game ticket without app",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryGameStInfo(st("7", "ct", ""), std::move(cb), 5); },
       {},
       "AsyncQueryGameStInfo"},
      {"profile of game 0",
       [&](HttpRequestCallback cb) {
         // The record is passed as constructed, so its game_id has the default value, which must
         // count as no game.
         return pimpl->AsyncQueryGameAssistConfig(std::make_shared<QueryAssistConfigParam>(), std::move(cb), 5);
       },
       {"[HttpRequestUtils::Pimpl]AsyncQueryGameAssistConfig, param invalid"}},
      {"profile write without config",
       [&](HttpRequestCallback cb) { return pimpl->AsyncReportGameAssistConfig(report(2, ""), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncReportGameAssistConfig, param invalid"}},
      {"profile write for game 0",
       [&](HttpRequestCallback cb) { return pimpl->AsyncReportGameAssistConfig(report(0, "x"), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncReportGameAssistConfig, param invalid"}},
      {"judgement without openid",
       [&](HttpRequestCallback cb) { return pimpl->AsyncJudgeLogin(judge(1001, ""), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncJudgeLogin, param invalid"}},
      {"judgement for game 0",
       [&](HttpRequestCallback cb) { return pimpl->AsyncJudgeLogin(judge(0, "o"), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncJudgeLogin, param invalid"}},
      {"third id without ct",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryUserThirdId(third("7", ""), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryUserThirdId, param invalid"}},
      {"third id without user",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryUserThirdId(third("", "ct"), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryUserThirdId, param invalid"}},
      {"upload info of size 0",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryFeedbackStashInfo(meta("7", "N", "F", 0), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, param invalid"}},
      {"upload info of negative size",
       [&](HttpRequestCallback cb) {
         // The size is signed, so a check for 0 alone would let this one through.
         return pimpl->AsyncQueryFeedbackStashInfo(meta("7", "N", "F", -5), std::move(cb), 5);
       },
       {"[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, param invalid"}},
      {"upload info without feedback id",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryFeedbackStashInfo(meta("7", "N", "", 1), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, param invalid"}},
      {"upload info without file name",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryFeedbackStashInfo(meta("7", "", "F", 1), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, param invalid"}},
      {"upload info without user",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryFeedbackStashInfo(meta("", "N", "F", 1), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryFeedbackStashInfo, param invalid"}},
      {"ticket refresh without token",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryLoginTicket(ticket(7, 1001, ""), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryLoginTicket, param invalid"}},
      {"ticket refresh for user 0",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryLoginTicket(ticket(0, 1001, "rt"), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryLoginTicket, param invalid"}},
      {"ticket refresh for game 0",
       [&](HttpRequestCallback cb) { return pimpl->AsyncQueryLoginTicket(ticket(7, 0, "rt"), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncQueryLoginTicket, param invalid"}},
      {"confirmation without query",
       [&](HttpRequestCallback cb) { return pimpl->AsyncReportLogFile2TraceSys("", std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncReportLogFile2TraceSys, param invalid"}},
      {"upload without file",
       [&](HttpRequestCallback cb) {
         // An empty path is refused as an invalid record, before any file length is looked up;
         // compare the message with that for a missing file.
         return pimpl->AsyncUploadFile2Stash(upload("", "https://s/p.zip"), std::move(cb), 5);
       },
       {"[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, param invalid"}},
      {"upload without url",
       [&](HttpRequestCallback cb) { return pimpl->AsyncUploadFile2Stash(upload(some_file, ""), std::move(cb), 5); },
       {"[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, param invalid"}},
      {"upload of a missing file",
       [&](HttpRequestCallback cb) {
         // A file that cannot be found counts as one of length 0, so the log line is the same as
         // for an empty file.
         return pimpl->AsyncUploadFile2Stash(upload(dir.File("gone.zip"), "https://s/p.zip"), std::move(cb), 5);
       },
       {"[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, file length: 0"}},
      {"upload of an empty file",
       [&](HttpRequestCallback cb) {
         return pimpl->AsyncUploadFile2Stash(upload(empty_file, "https://s/p.zip"), std::move(cb), 5);
       },
       {"[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, file length: 0"}},
      {"upload to a url without scheme",
       [&](HttpRequestCallback cb) {
         return pimpl->AsyncUploadFile2Stash(upload(some_file, "s/p.zip"), std::move(cb), 5);
       },
       {"[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, file length: 2"}},
      {"upload to a url without path",
       [&](HttpRequestCallback cb) {
         // After the scheme only "s" is left. ParseStashPath finds no slash there and returns
         // false, since it takes the path from the first slash on.
         return pimpl->AsyncUploadFile2Stash(upload(some_file, "https://s"), std::move(cb), 5);
       },
       {"[HttpRequestUtils::Pimpl]AsyncUploadFile2Stash, file length: 2"}},
  };

  // One recorder serves all rows, so a callback that came late from any of them would show in the
  // count at the end.
  Recorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Syncs before counting, so that lines of the row before are not taken for this one's; the
    // second Sync brings in the lines of the call itself.
    ASSERT_TRUE(log_.Sync());
    const size_t before = log_.Lines().size();
    EXPECT_FALSE(c.call(recorder.Callback()));
    ASSERT_TRUE(log_.Sync());
    std::vector<std::string> lines = log_.Lines();
    std::vector<std::string> errors;
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i].find("[ERROR]") != std::string::npos) errors.push_back(lines[i]);
    }
    // The number must match exactly: an ERROR line too many is as wrong as a missing one. Lines of
    // other levels are left out of the comparison.
    ASSERT_EQ(errors.size(), c.error_lines.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      EXPECT_NE(errors[i].find(c.error_lines[i]), std::string::npos) << errors[i];
      // The text must also end the line. Without this, an expected "file length: 2" would be
      // satisfied by "file length: 20".
      EXPECT_EQ(errors[i].substr(errors[i].size() - c.error_lines[i].size()), c.error_lines[i]);
    }
  }
  // A refused call must leave no entry behind, since no answer would ever come to remove it.
  EXPECT_EQ(pimpl->PendingCallbacks(), 0u);
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(recorder.Count(), 0u);
}

// Checks the comparison with the stored identity by itself. It is made on texts: the given id must
// be exactly the decimal form of the stored number.
TEST_F(HttpRequestUtilsTest, IdentityChecks) {
  HttpRequestUtils::Pimpl pimpl(Roots());
  Store().SetValue(kCommonInfoLongGameId, 123);
  EXPECT_TRUE(pimpl.IsGameIdParamValid("123"));
  // As numbers, "0123" and "+123" could be read as 123; as texts they differ from "123" and are
  // refused.
  EXPECT_FALSE(pimpl.IsGameIdParamValid("0123"));
  EXPECT_FALSE(pimpl.IsGameIdParamValid("+123"));
  EXPECT_TRUE(pimpl.IsZnlIdParamValid("123", "7"));
  EXPECT_FALSE(pimpl.IsZnlIdParamValid("123", "07"));
  // The user matches here and the game does not. Both must match.
  EXPECT_FALSE(pimpl.IsZnlIdParamValid("124", "7"));

  // The ids still match, but without a ticket nobody counts as logged in, so both checks fail.
  Store().SetValue(kCommonInfoStringZnlTicket, "");
  EXPECT_FALSE(pimpl.IsGameIdParamValid("123"));
  EXPECT_FALSE(pimpl.IsZnlIdParamValid("123", "7"));

  // With nothing stored the ids read as 0, whose text is "0".
  Store().Finalize();
  // Finalize has removed the ticket as well. It is set again, or the checks below would fail for
  // want of it and say nothing about the ids.
  Store().SetValue(kCommonInfoStringZnlTicket, "t");
  EXPECT_TRUE(pimpl.IsGameIdParamValid("0"));
  EXPECT_TRUE(pimpl.IsZnlIdParamValid("0", "0"));
  // An empty id is not the same as an unset one: it is compared with "0" and refused.
  EXPECT_FALSE(pimpl.IsGameIdParamValid(""));
}

// Follows a single operation through more kinds of reply than EveryOperationMapsTheOutcomes, among
// them transfers that break off after the status has arrived.
TEST_F(HttpRequestUtilsTest, ResultMapping) {
  server_.SetReply("/api/v1/orbion.tessera.game.GameProfile/GetGameProfile", HttpReply::Ok("{}"));
  struct Case {
    const char* name;
    HttpReply reply;
    uint16_t timeout;
    bool result;
    // The HTTP status, with 200 turned into 0 only when the transfer succeeds. A body that breaks
    // off after a 200 therefore reports 200 together with result false, while a time-out before
    // any status reports 0.
    int32_t response_code;
    int32_t curl_code;
    // Empty for each failed transfer: the part of the body that did arrive is not handed on.
    std::string data;
  };
  const Case cases[] = {
      {"200", HttpReply::Ok(R"({"result":{"error_code":0}})"), 5, true, 0, 0, R"({"result":{"error_code":0}})"},
      {"404 with a body", HttpReply::Status(404, "not here"), 5, true, 404, 0, "not here"},
      {"502", HttpReply::Status(502, "bad gateway"), 5, true, 502, 0, "bad gateway"},
      {"not JSON", HttpReply::Ok("<html>oops</html>", "text/html"), 5, true, 0, 0, "<html>oops</html>"},
      {"timeout", HttpReply::HoldOpen(), 1, false, 0, CURLE_OPERATION_TIMEDOUT, ""},
      {"cut short", HttpReply::CloseMidBody(std::string(100, 'x'), 10), 5, false, 200, CURLE_PARTIAL_FILE, ""},
      // A reply is read up to its bound: one byte more, or a body without
      // end, ends the transfer as failed.
      {"at the bound", HttpReply::Streamed(200, kMaxReplyBytes, "x"), 5, true, 0, 0, std::string(kMaxReplyBytes, 'x')},
      {"past the bound", HttpReply::Streamed(200, kMaxReplyBytes + 1, "x"), 5, false, 200, CURLE_WRITE_ERROR, ""},
      {"without end", HttpReply::Endless(200, "x"), 5, false, 200, CURLE_WRITE_ERROR, ""},
  };
  HttpRequestUtils client(Roots());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply for this one path. The round trip at the end of the turn goes to another
    // path, so it does not meet this row's reply.
    server_.SetReply("/api/v1/orbion.tessera.game.GameProfile/GetGameProfile", c.reply);
    Recorder recorder;
    auto param = std::make_shared<QueryAssistConfigParam>();
    param->game_id = 1;
    ASSERT_TRUE(client.AsyncQueryGameAssistConfig(param, recorder.Callback(), c.timeout));
    ASSERT_TRUE(recorder.WaitFor(1));
    QueryProtoResult r = recorder.Result(0);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.response_code, c.response_code);
    EXPECT_EQ(r.curl_code, c.curl_code);
    // The rows at the bound carry a very large body, which a failed EXPECT_EQ would print in full;
    // the comparison is made as a plain condition, after the sizes.
    if (c.data.size() > 4096) {
      // Not printed whole when it differs.
      EXPECT_EQ(r.data.size(), c.data.size());
      EXPECT_TRUE(r.data == c.data);
    } else {
      EXPECT_EQ(r.data, c.data);
    }
    EXPECT_EQ(r.znl_id, 7u);
    // Gives a second callback time to turn up: this request is made after the first answer and has
    // to finish before the count is read.
    RoundTrip(client);
    EXPECT_EQ(recorder.Count(), 1u);
  }

  // Nobody listening.
  const std::string closed = "http://127.0.0.1:" + std::to_string(base_test::ClosedPort());
  HttpRequestUtils unreachable({closed, closed, ""});
  Recorder recorder;
  auto param = std::make_shared<QueryAssistConfigParam>();
  param->game_id = 1;
  ASSERT_TRUE(unreachable.AsyncQueryGameAssistConfig(param, recorder.Callback(), 5));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_FALSE(recorder.Result(0).result);
  EXPECT_EQ(recorder.Result(0).curl_code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(recorder.Result(0).response_code, 0);
  EXPECT_EQ(recorder.Result(0).data, "");
}

// A callback runs outside the table's lock: while one takes its time,
// another request's callback runs, and a callback may call the client
// again on its own thread.
TEST_F(HttpRequestUtilsTest, ACallbackHoldsNoOtherOne) {
  server_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return HttpReply::Ok("{}"); });
  HttpRequestUtils client(Roots());
  auto param = std::make_shared<QueryGameStParam>();
  *param = {"7", "ct", "app"};
  // Held by the slow callback too, which may still be leaving them when the
  // test ends.
  auto slow_running = std::make_shared<test_support::Gate>();
  // Keeps the first callback in its worker until the test has seen the others run.
  auto release = std::make_shared<test_support::Gate>();
  ASSERT_TRUE(client.AsyncQueryGameStInfo(
      param,
      [slow_running, release](QueryProtoResult*) {
        // Tells the test that the callback is now running. From here until release opens it
        // occupies its worker, as a slow caller would.
        slow_running->Open();
        EXPECT_TRUE(release->Wait());
      },
      5));
  // Only now are the other requests started; earlier, they could finish before the slow callback
  // began and prove nothing.
  ASSERT_TRUE(slow_running->Wait());

  Recorder again;
  std::atomic<bool> asked_again{false};
  Recorder other;
  HttpRequestCallback record_other = other.Callback();
  ASSERT_TRUE(client.AsyncQueryGameStInfo(
      param,
      [&](QueryProtoResult* result) {
        // Asks from inside a callback. If the client held its lock while calling back, registering
        // here would block on it. The flag is set before record_other runs, so it can be read once
        // other has its call.
        asked_again = client.AsyncQueryGameStInfo(param, again.Callback(), 5);
        record_other(result);
      },
      5));
  // These are EXPECTs and not ASSERTs, so that a failure does not leave the test before release is
  // opened and the first callback let go.
  EXPECT_TRUE(other.WaitFor(1)) << "held by the callback still running";
  EXPECT_TRUE(asked_again.load());
  EXPECT_TRUE(again.WaitFor(1));
  release->Open();
}

TEST_F(HttpRequestUtilsTest, EmptyStoreStillSendsTheCookie) {
  // Takes away the identity that SetUp stored. This operation does not need it: the request still
  // goes out, with 0 and an empty ticket in the cookie and znl_id 0 in the result.
  Store().Finalize();
  server_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return HttpReply::Ok("{}"); });
  HttpRequestUtils client(Roots());
  Recorder recorder;
  auto param = std::make_shared<QueryGameStParam>();
  *param = {"7", "ct", "app"};
  ASSERT_TRUE(client.AsyncQueryGameStInfo(param, recorder.Callback(), 5));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(server_.Requests().at(0).Header("Cookie"), "znl_id=0;znl_ticket=");
  EXPECT_EQ(recorder.Result(0).znl_id, 0u);
}

// Registers 8 * 12 = 96 requests from eight threads. If two of them shared an entry in the table,
// one callback would replace the other and the wait for 96 would fail.
TEST_F(HttpRequestUtilsTest, RegistrationsAtTheSameInstantAllGoThrough) {
  server_.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return HttpReply::Ok("{}"); });
  auto pimpl = std::make_shared<HttpRequestUtils::Pimpl>(Roots());
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  Recorder recorder;
  // Holds the threads until all eight are ready, so that their first registrations fall as close
  // together as possible.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        auto param = std::make_shared<QueryAssistConfigParam>();
        param->game_id = 5;
        if (pimpl->AsyncQueryGameAssistConfig(param, recorder.Callback(), 5)) ++accepted;
      }
    });
  }
  // Joined before accepted is read, so that all the calls have returned. Their callbacks may still
  // be on the way.
  for (auto& th : threads) th.join();
  EXPECT_EQ(accepted.load(), kThreads * kEach);
  ASSERT_TRUE(recorder.WaitFor(kThreads * kEach));
  EXPECT_EQ(server_.RequestCount(), static_cast<size_t>(kThreads * kEach));
  // By the time the last callback has been recorded, its entry must already be gone: entries are
  // removed before the callback runs, not after.
  EXPECT_EQ(pimpl->PendingCallbacks(), 0u);
  EXPECT_EQ(recorder.Count(), static_cast<size_t>(kThreads * kEach));
}

// Makes the same request to a TLS server twice, once with its certificate authority given to the
// client and once without.
TEST_F(HttpRequestUtilsTest, HttpsVerifiesThePeer) {
  HttpTestServer::Options tls;
  tls.tls = true;
  HttpTestServer secure(tls);
  secure.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return HttpReply::Ok(R"({"ok":1})"); });

  // The third endpoint value names the CA file of the test server, which is what lets this client
  // accept its certificate.
  HttpRequestUtils trusted({secure.BaseUrl(), secure.BaseUrl(), secure.CaFile()});
  QueryProtoResult r = RoundTrip(trusted);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.data, R"({"ok":1})");
  ASSERT_EQ(secure.RequestCount(), 1u);
  EXPECT_TRUE(secure.Requests()[0].tls);
  EXPECT_EQ(secure.Requests()[0].Header("Cookie"), "znl_id=7;znl_ticket=tkt-secret-abc");

  // Without the test certificate among the trusted ones the transfer fails.
  HttpRequestUtils untrusted({secure.BaseUrl(), secure.BaseUrl(), ""});
  r = RoundTrip(untrusted);
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.curl_code, CURLE_PEER_FAILED_VERIFICATION);
  // Still the one request from before: the second transfer ended at the certificate check, so the
  // cookie with the ticket was not sent.
  EXPECT_EQ(secure.RequestCount(), 1u);
}

// Places secrets where the client logs: the refresh token in a request body, the client key and
// the signing key in replies, and the ticket in the cookie. None may show in the log.
TEST_F(HttpRequestUtilsTest, LogLinesKeepSecretsOut) {
  server_.SetReply("/api/v1/orbion.platform.game.GameLauncher/RefreshGameLoginTicket",
                   HttpReply::Ok(R"({"game_login_ticket":{"client_key":"ck-secret-yy"},"result":{"error_code":0}})"));
  server_.SetReply("/api/stash/uploadFilemeta",
                   HttpReply::Ok(R"({"result":0,"signkey":"sk-secret-xx","signtime":"1;2","url":"https://s/p"})"));
  HttpRequestUtils client(Roots());
  Recorder recorder;
  auto ticket = std::make_shared<QueryLoginTicketInfoParam>();
  *ticket = {7, 1001, "rt-secret-zz"};
  ASSERT_TRUE(client.AsyncQueryLoginTicket(ticket, recorder.Callback(), 5));
  auto meta = std::make_shared<QueryFeedbackStashInfoParam>();
  meta->user_id = "7";
  meta->filename = "N";
  meta->feedback_id = "F";
  meta->size = 1;
  ASSERT_TRUE(client.AsyncQueryFeedbackStashInfo(meta, recorder.Callback(), 5));
  // Both requests share the recorder and may finish in either order, so the test waits for two
  // calls and does not ask which is which.
  ASSERT_TRUE(recorder.WaitFor(2));
  ASSERT_TRUE(log_.Sync());

  for (const char* secret : {"rt-secret-zz", "ck-secret-yy", "sk-secret-xx", kTicket}) {
    EXPECT_FALSE(log_.Contains(secret)) << secret;
  }
  // The lines are there, with the secrets' lengths.
  EXPECT_TRUE(log_.Contains("[HttpRequestUtils::Pimpl]AsyncQueryLoginTicket, znl_id: 7"));
  // The token is replaced by its length and a digest: "rt-secret-zz" has 12 characters. The other
  // members, such as game_id, stay readable.
  EXPECT_TRUE(log_.Contains(R"([HttpRequestUtils::Pimpl]DoPostHttpsRequest, request_body {"game_id":1001,)"
                            R"("refresh_token":"<secret: 12 bytes, sha1 )"));
  // In the reply the whole game_login_ticket object is hidden, not just the key within it. Its
  // text {"client_key":"ck-secret-yy"} is 29 bytes long.
  EXPECT_TRUE(log_.Contains("[HttpRequestUtils::Pimpl]DoPostHttpsRequest, result: true, response_code: 0, "
                            R"(response_data: {"game_login_ticket":"<secret: 29 bytes)"));
  EXPECT_EQ(log_.LinesWith("[HttpRequestUtils::Pimpl]DoPostHttpsRequest, callback").size(), 2u);
}

}  // namespace
