// The web API stand-in as a program: what it answers, what it refuses, how
// a test scripts it, and that the client's every operation passes its
// checks.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common_info.h"
#include "http_client.h"
#include "http_request_utils.h"
#include "singleton.h"
#include "test_support/child_process.h"
#include "test_support/json_line_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace {

using namespace orbion_mac::base;
using test_support::JsonLineProcess;
using test_support::MemberIs;

constexpr char kThirdId[] = "/api/middle/clientapi/auth/get_third_user_id";
constexpr char kJudge[] = "/api/vireo/rpc/vireo.AntiAddictServer.JudgeLogin";
constexpr char kGetProfile[] = "/api/v1/orbion.tessera.game.GameProfile/GetGameProfile";
constexpr char kRefresh[] = "/api/v1/orbion.platform.game.GameLauncher/RefreshGameLoginTicket";

// The client's pool for the length of a test; its workers are joined
// before the libraries they used are torn down at exit.
class PoolRun {
 public:
  // Constructor and destructor pair the calls on the shared pool, so Finalize also runs when a
  // failed ASSERT returns early from the test, and the next test that needs the pool initializes
  // it again.
  PoolRun() { common::ThreadPool::GetInstance()->Initialize(); }
  ~PoolRun() { common::ThreadPool::GetInstance()->Finalize(); }
};

// Each instance owns one process, so request numbers, scripts and stored profiles start afresh
// with it and do not carry over between tests.
class Standin {
 public:
  explicit Standin(std::vector<std::string> args = {}) {
    // The program's path has to come first, as argv[0]; the arguments given by the test follow it.
    args.insert(args.begin(), WEBAPI_STANDIN);
    process_ = std::make_unique<JsonLineProcess>(args);
    // Waiting for this line is what makes it possible to connect right after construction: the
    // port is not known before the program reports it.
    auto line = process_->WaitForLine(MemberIs("event", "listening"));
    // An exception is used because a constructor cannot contain gtest's ASSERT macros, which
    // return a value-less result from the function. The child's standard error goes into the
    // message, as it is likely to hold the reason.
    if (!line) throw std::runtime_error("the stand-in did not start: " + process_->StandardError());
    listening_ = *line;
  }

  std::string url() const { return listening_["url"].asString(); }
  const Json::Value& listening() const { return listening_; }
  JsonLineProcess& process() { return *process_; }

  // The stand-in's line about request number `seq` (1 for the first).
  Json::Value Line(uint64_t seq) {
    // A line without "seq" reads as 0 here, so the "listening" line cannot be mistaken for a
    // request, whose numbers start at 1.
    auto line = process_->WaitForLine([seq](const Json::Value& l) { return l["seq"].asUInt64() == seq; });
    // When no line arrives the caller gets a null value, whose members read as empty, 0 or false.
    // An expectation that "problems" is absent would then hold by itself, so pair it with one
    // about a member that must be present, such as "op".
    return line ? *line : Json::Value();
  }

 private:
  std::unique_ptr<JsonLineProcess> process_;
  Json::Value listening_;
};

// The two members answer different questions. A refused request still has ok true with
// response_code 400, while a failed TLS handshake gives ok false. The client reports a plain 200
// as response_code 0 but keeps other codes, such as 201, as they are.
struct Answer {
  bool ok = false;
  common::HttpClientResponse response;
};

// A POST as the client sends it, unless the arguments say otherwise.
Answer Post(const std::string& url, const std::string& body, std::vector<std::string> headers = {},
            std::string cookie = "znl_id=7;znl_ticket=t", const std::string& ca_file = "") {
  common::HttpClientRequest request;
  request.type = common::HttpClientRequest::kPost;
  request.url = url;
  request.body = body;
  // A non-empty list replaces the default instead of adding to it, so a test that wants a Referer
  // must repeat the Content-Type as well. Passing {} means the default, not a request without
  // headers.
  request.headers = headers.empty() ? std::vector<std::string>{"Content-Type:application/json;charset=utf-8"} : headers;
  request.cookie = std::move(cookie);
  request.timeout = 30;
  // Empty for the plain HTTP tests; over HTTPS it names the certificate file the server is
  // verified against.
  request.ca_file = ca_file;
  Answer a;
  a.ok = common::HttpClient().PerformHttpRequest(request, &a.response);
  return a;
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Parse errors are not reported from here; a body that is not the expected JSON shows up in the
  // caller's comparison of its members.
  reader->parse(text.data(), text.data() + text.size(), &v, &errors);
  return v;
}

TEST(WebApiStandinTest, HelpAndBadArguments) {
  test_support::TempDir dir;
  {
    // The inner block ends this process object before the loop below reuses the same two output
    // files.
    test_support::ChildProcess help({WEBAPI_STANDIN, "--help"}, dir.File("out"), dir.File("err"));
    // The exit is awaited before the file is read, so the usage text has been written completely.
    EXPECT_TRUE(test_support::ExitedWith(help.Wait(std::chrono::seconds(30)), 0));
    EXPECT_NE(test_support::ReadFile(dir.File("out")).find("usage: webapi-standin"), std::string::npos);
  }
  // One way to be wrong per entry: an unknown flag, a port above 65535, text that is not JSON, an
  // unknown operation, a status of the wrong type, an unknown key in a reply, and a certificate
  // without its key. All must end the program with status 2 instead of leaving it listening.
  const std::vector<std::vector<std::string>> bad = {
      {"--nonsense"},
      {"--port", "70000"},
      {"--script-json", "{not json"},
      {"--script-json", R"({"no_such_op":{}})"},
      {"--script-json", R"({"third_id":{"status":"x"}})"},
      {"--script-json", R"({"third_id":{"colour":1}})"},
      {"--cert", "c.pem"},
  };
  for (const auto& args : bad) {
    std::vector<std::string> argv = {WEBAPI_STANDIN};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ChildProcess p(argv, dir.File("out"), dir.File("err"));
    EXPECT_TRUE(test_support::ExitedWith(p.Wait(std::chrono::seconds(30)), 2)) << args[0];
  }
}

TEST(WebApiStandinTest, DefaultAnswersAndTheirLines) {
  Standin standin;
  EXPECT_GT(standin.listening()["port"].asInt(), 0);
  Answer a = Post(standin.url() + kThirdId, R"({"ct":"c","user_id":"7"})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.response.response_code, 0);
  EXPECT_EQ(Parse(a.response.body)["data"]["result"].asInt(), 0);
  EXPECT_EQ(Parse(a.response.body)["data"]["user_id_list"][0]["third_id"].asString(), "7");

  a = Post(standin.url() + kJudge,
           R"({"account_type":0,"clienttype":1000520,"from_src":"mac","gameid":1,"mappid":10001,)"
           R"("need_certification":true,"openid":"o","uin":"u","znlid":7})");
  EXPECT_EQ(Parse(a.response.body)["is_real_name"].asInt(), 1);

  Json::Value line = standin.Line(1);
  EXPECT_EQ(line["op"].asString(), "third_id");
  EXPECT_EQ(line["method"].asString(), "POST");
  EXPECT_EQ(line["path"].asString(), kThirdId);
  EXPECT_EQ(line["cookie"].asString(), "znl_id=7;znl_ticket=t");
  EXPECT_EQ(line["body"]["ct"].asString(), "c");
  // The line carries the real HTTP status, 200, for the same request whose response_code the
  // client gave as 0 above.
  EXPECT_EQ(line["status"].asInt(), 200);
  EXPECT_FALSE(line.isMember("problems"));
  EXPECT_EQ(standin.Line(2)["op"].asString(), "judge_login");

  // Profiles written are read back.
  const std::vector<std::string> referer = {"Content-Type:application/json;charset=utf-8",
                                            "Referer:" + standin.url() + "/"};
  Post(standin.url() + "/api/v1/orbion.tessera.game.GameProfile/SetGameProfile",
       R"({"client_config":"QUJD","from_src":"ob_mac","game_id":2})", referer);
  a = Post(standin.url() + kGetProfile, R"({"from_src":"ob_mac","game_id":2})", referer);
  // Compared as whole text, so the order of members and the absence of spaces in the reply are
  // checked too; "QUJD" must come back exactly as it was sent.
  EXPECT_EQ(a.response.body, R"({"client_config":"QUJD","result":{"error_code":0}})");
}

TEST(WebApiStandinTest, RequestsThatFailTheChecks) {
  Standin standin;
  const std::string json = "Content-Type:application/json;charset=utf-8";
  const std::string referer = "Referer:" + standin.url() + "/";
  // Each case is an otherwise acceptable request with one thing changed. The last field is only a
  // part of the expected message, so the rest of its wording may vary.
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::vector<std::string> headers;
    std::string cookie;
    std::string problem;
  } cases[] = {
      {"no cookie", kThirdId, R"({"ct":"c","user_id":"7"})", {json}, "", "no cookie"},
      {"malformed cookie", kThirdId, R"({"ct":"c","user_id":"7"})", {json}, "znl_id=x", "cookie is not"},
      {"keys out of order", kThirdId, R"({"user_id":"7","ct":"c"})", {json}, "znl_id=7;znl_ticket=t",
       "body is not compact JSON with sorted keys"},
      {"a number as a string", kThirdId, R"({"ct":"c","user_id":7})", {json}, "znl_id=7;znl_ticket=t",
       "member user_id is not a string"},
      {"a member too many", kThirdId, R"({"ct":"c","extra":1,"user_id":"7"})", {json}, "znl_id=7;znl_ticket=t",
       "unexpected member extra"},
      {"a member missing", kThirdId, R"({"user_id":"7"})", {json}, "znl_id=7;znl_ticket=t", "missing member ct"},
      {"no Referer", kGetProfile, R"({"from_src":"ob_mac","game_id":2})", {json}, "znl_id=7;znl_ticket=t",
       "Referer is not"},
      {"a Referer where none belongs", kThirdId, R"({"ct":"c","user_id":"7"})", {json, referer},
       "znl_id=7;znl_ticket=t", "unexpected Referer"},
      {"another source", kGetProfile, R"({"from_src":"mac","game_id":2})", {json, referer}, "znl_id=7;znl_ticket=t",
       "member from_src is not \"ob_mac\""},
      {"not JSON", kThirdId, "ct=c", {json}, "znl_id=7;znl_ticket=t", "body is not a JSON object"},
      {"another content type", kThirdId, R"({"ct":"c","user_id":"7"})", {"Content-Type:text/plain"},
       "znl_id=7;znl_ticket=t", "content type is not"},
  };
  uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Post(standin.url() + c.path, c.body, c.headers, c.cookie);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.response.response_code, 400);
    Json::Value line = standin.Line(++seq);
    ASSERT_TRUE(line["problems"].isArray());
    bool found = false;
    // One matching entry is enough, since a single mistake may lead to more than one reported
    // problem.
    for (const Json::Value& p : line["problems"]) found |= p.asString().find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << line.toStyledString();
  }
}

TEST(WebApiStandinTest, ScriptedReplies) {
  // Shows the forms a script can take. An object applies to the operation's calls, while a list is
  // used up one entry per call, with {} standing for the default reply. "body" and "raw" replace
  // the reply, "merge" and "result" alter it, and "status" and "delay_ms" change how it is sent.
  Standin standin({"--script-json", R"({
      "third_id": {"status": 502},
      "judge_login": [{"result": 5}, {"bad_json": true}, {}],
      "refresh_ticket": {"merge": {"game_login_ticket": {"client_key": "K"}}, "result": 9},
      "avail_status": {"body": {"anything": true}},
      "apply_free_time": {"raw": "plain text", "status": 201},
      "game_login_ticket": {"delay_ms": 300}
    })"});
  const std::string json = "Content-Type:application/json;charset=utf-8";
  Answer a = Post(standin.url() + kThirdId, R"({"ct":"c","user_id":"7"})");
  EXPECT_EQ(a.response.response_code, 502);

  const std::string judge = R"({"account_type":0,"clienttype":1000520,"from_src":"mac","gameid":1,"mappid":10001,)"
                            R"("need_certification":true,"openid":"o","uin":"u","znlid":7})";
  // Four calls walk through the three-entry list: result 5, then broken JSON, then the default 0.
  // The fourth, past the end of the list, gets 0 again.
  EXPECT_EQ(Parse(Post(standin.url() + kJudge, judge).response.body)["result"].asInt(), 5);
  EXPECT_EQ(Post(standin.url() + kJudge, judge).response.body, "this is not JSON {");
  EXPECT_EQ(Parse(Post(standin.url() + kJudge, judge).response.body)["result"].asInt(), 0);
  EXPECT_EQ(Parse(Post(standin.url() + kJudge, judge).response.body)["result"].asInt(), 0);

  a = Post(standin.url() + kRefresh, R"({"game_id":1,"refresh_token":"r","user_id":7})",
           {json, "Referer:" + standin.url() + "/"});
  // The scripted "result" lands wherever the operation keeps its code: in result.error_code here,
  // at the top level for judge_login, and in data.result for third_id.
  EXPECT_EQ(a.response.body, R"({"game_login_ticket":{"client_key":"K"},"result":{"error_code":9}})");

  a = Post(standin.url() + "/api/vireo/rpc/vireo.CloudGamingServer.QueryUserCloudGamingAvailableStatus",
           R"({"client_type":2,"game_id":"1","need_cloud_gaming_time":true,"znl_id":"7"})");
  EXPECT_EQ(a.response.body, R"({"anything":true})");

  a = Post(standin.url() + "/api/vireo/rpc/vireo.CloudGamingServer.ApplyFreeCloudGamingTimeQualification",
           R"({"game_id":1,"vireo_cloud_channel_id":11005,"znl_id":7})");
  EXPECT_EQ(a.response.response_code, 201);
  EXPECT_EQ(a.response.body, "plain text");

  // Started before the request is sent, so the 300 ms delay falls wholly inside the measured span.
  // Only a lower bound is checked, because a busy machine can add any amount on top.
  auto start = std::chrono::steady_clock::now();
  a = Post(standin.url() + "/api/middle/clientapi/auth/get_game_login_ticket",
           R"({"ct":"c","dst_app_id":"a","user_id":"7"})");
  EXPECT_EQ(a.response.response_code, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // Changed while running, then back to the defaults.
  a = Post(standin.url() + "/_standin/script", R"({"third_id":{"result":77}})", {"Content-Type:application/json"}, "");
  // The control path accepts an empty cookie and a content type without a charset, both different
  // from what the API operations require.
  EXPECT_EQ(a.response.response_code, 0);
  EXPECT_EQ(Parse(Post(standin.url() + kThirdId, R"({"ct":"c","user_id":"7"})").response.body)["data"]["result"].asInt(),
            77);
  // A script sent at run time is validated like one on the command line: an unknown operation
  // gives 400 here, where at startup it gives exit status 2.
  a = Post(standin.url() + "/_standin/script", R"({"nope":{}})", {"Content-Type:application/json"}, "");
  EXPECT_EQ(a.response.response_code, 400);
  // Reset drops the command-line script as well as the later one: third_id was scripted to 502 at
  // startup and to result 77 since, and now answers with neither.
  Post(standin.url() + "/_standin/reset", "", {"Content-Type:application/json"}, "");
  a = Post(standin.url() + kThirdId, R"({"ct":"c","user_id":"7"})");
  EXPECT_EQ(a.response.response_code, 0);
  EXPECT_EQ(Parse(a.response.body)["data"]["result"].asInt(), 0);
}

// The client's every operation passes the stand-in's checks, and a
// scripted hold makes the client's request time out.
TEST(WebApiStandinTest, TheClientPassesEveryCheck) {
  PoolRun pool;
  // The store is a process-wide singleton, so these values stay set for tests that run later in
  // the same process.
  CommonInfo& store = common::Singleton<CommonInfo>::GetInstance();
  store.SetValue(kCommonInfoLongZnlId, 7);
  store.SetValue(kCommonInfoLongGameId, 1001);
  store.SetValue(kCommonInfoStringZnlTicket, "t");

  // The first get_profile call takes the {} entry and passes in the loop; the second takes "hold"
  // and is the one that times out. Another profile read in between would use up the held reply.
  Standin standin({"--script-json", R"({"get_profile":[{}, {"hold": true}]})"});
  HttpRequestUtils client({standin.url(), standin.url(), ""});
  test_support::Counter done;
  // Sized in advance, with a slot per call, so callbacks can write their results without the
  // vector ever being reallocated.
  std::vector<QueryProtoResult> results(11);
  auto cb = [&](size_t i) {
    // The index is captured by value because it is a parameter of cb and is gone once cb returns;
    // results and done outlive the call and are taken by reference.
    return [&, i](QueryProtoResult* r) {
      // The result must be stored before the counter goes up, since the test thread reads the slot
      // as soon as WaitFor returns.
      results[i] = *r;
      done.Increment();
    };
  };
  auto free_time = std::make_shared<ActiveUserCloudTimeParam>();
  *free_time = {1001, 7, 11005};
  auto avail = std::make_shared<QueryUserAvailStatusParam>();
  *avail = {"1001", "7", 2, true};
  auto st = std::make_shared<QueryGameStParam>();
  *st = {"7", "ct", "app"};
  auto get = std::make_shared<QueryAssistConfigParam>();
  get->game_id = 1;
  auto set = std::make_shared<ReportAssistConfigParam>();
  *set = {1, "AQA="};
  auto judge = std::make_shared<JudgeLoginPram>();
  judge->gameid = 1001;
  judge->openid = "o";
  auto third = std::make_shared<QueryUserThirdIdParam>();
  *third = {"7", "ct"};
  auto meta = std::make_shared<QueryFeedbackStashInfoParam>();
  meta->user_id = "7";
  meta->filename = "n";
  meta->feedback_id = "f";
  meta->size = 3;
  auto ticket = std::make_shared<QueryLoginTicketInfoParam>();
  *ticket = {7, 1001, "r"};
  // One after another, so that the lines come in this order.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"apply_free_time", [&] { return client.AsyncActiveUserCloudTime(free_time, cb(0), 5); }},
      {"avail_status", [&] { return client.AsyncQueryUserAvailStatus(avail, cb(1), 5); }},
      {"game_login_ticket", [&] { return client.AsyncQueryGameStInfo(st, cb(2), 5); }},
      {"get_profile", [&] { return client.AsyncQueryGameAssistConfig(get, cb(3), 5); }},
      {"set_profile", [&] { return client.AsyncReportGameAssistConfig(set, cb(4), 5); }},
      {"judge_login", [&] { return client.AsyncJudgeLogin(judge, cb(5), 5); }},
      {"third_id", [&] { return client.AsyncQueryUserThirdId(third, cb(6), 5); }},
      {"upload_meta", [&] { return client.AsyncQueryFeedbackStashInfo(meta, cb(7), 5); }},
      {"refresh_ticket", [&] { return client.AsyncQueryLoginTicket(ticket, cb(8), 5); }},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].first);
    ASSERT_TRUE(calls[i].second());
    ASSERT_TRUE(done.WaitFor(i + 1));
    EXPECT_TRUE(results[i].result);
    EXPECT_EQ(results[i].response_code, 0);
    Json::Value line = standin.Line(i + 1);
    EXPECT_EQ(line["op"].asString(), calls[i].first);
    EXPECT_FALSE(line.isMember("problems")) << line.toStyledString();
  }

  // The second profile read is held: the client gives up after its timeout.
  ASSERT_TRUE(client.AsyncQueryGameAssistConfig(get, cb(9), 1));
  // The tenth completion is the held call's. Its timeout argument is 1, where the others use 5,
  // which keeps the wait short. A non-zero curl_code marks a failed transfer, as opposed to an
  // HTTP error reply.
  ASSERT_TRUE(done.WaitFor(10));
  EXPECT_FALSE(results[9].result);
  EXPECT_NE(results[9].curl_code, 0);
}

// Upload info, a PUT signed by the client, and the confirmation.
TEST(WebApiStandinTest, UploadIsCheckedAgainstWhatWasIssued) {
  PoolRun pool;
  test_support::TempDir dir;
  Standin standin({"--upload-dir", dir.path()});
  // Worked out ahead of time to allow a PUT before anything is issued. It depends on the filename
  // "pkg" in the metadata request below, where the issued URL is compared with it.
  const std::string put_url = standin.url() + "/stash/pkg.zip";

  // Before any upload was issued for it, the storage refuses.
  HttpRequestUtils client({standin.url(), standin.url(), ""});
  const std::string file = dir.File("pkg.pkg");
  // These are 12 bytes, matching the "size":12 announced in the metadata request.
  ASSERT_TRUE(test_support::WriteFile(file, "PK zip bytes"));
  test_support::Counter done;
  std::vector<QueryProtoResult> results(4);
  auto cb = [&](size_t i) {
    return [&, i](QueryProtoResult* r) {
      results[i] = *r;
      done.Increment();
    };
  };
  auto upload = std::make_shared<UploadFile2StashParam>();
  upload->file_path = file;
  upload->url = put_url;
  upload->secret_id = "Qv7RkLp2ZtW9hNc4XbJ8mFsD";
  upload->sign_key = "guess";
  upload->sign_time = "1;2";
  ASSERT_TRUE(client.AsyncUploadFile2Stash(upload, cb(0), 5));
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(results[0].response_code, 403);

  // Issued, then uploaded with the wrong key, then with the right one.
  Answer meta = Post(standin.url() + "/api/stash/uploadFilemeta",
                     R"({"childtype":"0","desc":"d","ext":"","feedback_id":"f","filename":"pkg","game_id":0,)"
                     R"("size":12,"time":"t","type":"7","uin":"","user_id":"7","version":"v"})");
  Json::Value issued = Parse(meta.response.body);
  EXPECT_EQ(issued["url"].asString(), put_url);
  // The URL is now a known one, but the key and time are still the guesses, so this 403 comes from
  // the signature check and not from the missing issue that caused the first.
  ASSERT_TRUE(client.AsyncUploadFile2Stash(upload, cb(1), 5));
  ASSERT_TRUE(done.WaitFor(2));
  EXPECT_EQ(results[1].response_code, 403);
  // The numbering so far is: refused PUT 1, metadata 2, this PUT 3. The accepted PUT is then 4 and
  // the confirmation 5.
  Json::Value refused = standin.Line(3);
  EXPECT_FALSE(refused["signature_ok"].asBool());

  // The same parameter object is changed in place, which is done only after the previous upload's
  // callback has been counted.
  upload->sign_key = issued["signkey"].asString();
  upload->sign_time = issued["signtime"].asString();
  ASSERT_TRUE(client.AsyncUploadFile2Stash(upload, cb(2), 5));
  ASSERT_TRUE(done.WaitFor(3));
  EXPECT_EQ(results[2].response_code, 0);
  Json::Value stored = standin.Line(4);
  EXPECT_TRUE(stored["signature_ok"].asBool());
  EXPECT_EQ(test_support::ReadFile(stored["saved"].asString()), "PK zip bytes");

  ASSERT_TRUE(client.AsyncReportLogFile2TraceSys("uin=&id=f&file_name=pkg&upload=1&app_id=a&type=2", cb(3), 5));
  ASSERT_TRUE(done.WaitFor(4));
  EXPECT_EQ(results[3].response_code, 0);
  Json::Value confirm = standin.Line(5);
  EXPECT_EQ(confirm["params"]["file_name"].asString(), "pkg");
  EXPECT_FALSE(confirm.isMember("problems"));
}

TEST(WebApiStandinTest, HttpsAndAGivenPort) {
  // A port free a moment ago.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialized, so the port is 0 and bind lets the kernel choose an unused one; getsockname
  // then reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  const int port = ntohs(addr.sin_port);

  Standin secure({"--tls", "--port", std::to_string(port)});
  EXPECT_EQ(secure.listening()["port"].asInt(), port);
  EXPECT_EQ(secure.url(), "https://127.0.0.1:" + std::to_string(port));
  const std::string ca = secure.listening()["ca_file"].asString();
  Answer a = Post(secure.url() + kThirdId, R"({"ct":"c","user_id":"7"})", {}, "znl_id=7;znl_ticket=t", ca);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.response.response_code, 0);

  // A certificate of the test's own.
  test_support::TempDir dir;
  test_support::ChildProcess openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:P-256", "-nodes", "-keyout", dir.File("key.pem"), "-out",
                                      dir.File("cert.pem"), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                      "subjectAltName=IP:127.0.0.1"},
                                     dir.File("out"), dir.File("err"));
  ASSERT_TRUE(test_support::ExitedWith(openssl.Wait(std::chrono::seconds(60)), 0))
      << test_support::ReadFile(dir.File("err"));
  Standin given({"--cert", dir.File("cert.pem"), "--key", dir.File("key.pem")});
  a = Post(given.url() + kThirdId, R"({"ct":"c","user_id":"7"})", {}, "znl_id=7;znl_ticket=t", dir.File("cert.pem"));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.response.response_code, 0);
  a = Post(given.url() + kThirdId, R"({"ct":"c","user_id":"7"})", {}, "znl_id=7;znl_ticket=t", ca);
  EXPECT_FALSE(a.ok);
}

TEST(WebApiStandinTest, StopsOnSigterm) {
  Standin standin;
  standin.process().process().Kill(SIGTERM);
  // Status 0 means the program handles the signal and ends by itself; the default action of
  // SIGTERM would end it by signal, with no exit status.
  EXPECT_TRUE(test_support::ExitedWith(standin.process().process().Wait(std::chrono::seconds(30)), 0));
  // Looked for after the exit, so the last line has to remain readable once the process is gone.
  EXPECT_TRUE(standin.process().WaitForLine(MemberIs("event", "stopped")));
}

}  // namespace
