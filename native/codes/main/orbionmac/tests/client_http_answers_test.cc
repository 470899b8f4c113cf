// Web API answers that cost the client, met by the real OrbionMac: the UI
// stand-in signs in (which reads the assistant settings of three games from
// the profile service at once) and asks for one game's settings, and the
// profile service answers every read with a huge JSON body or a body
// without end. Each read ends at its reply's bound (or its time limit,
// whichever comes first), the UI gets its answer, and the client's peak
// memory stays within a margin of what the same dialogue costs with small
// answers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "log_decoder.h"
#include "peer_streams.h"
#include "test_support/child_process.h"
#include "test_support/http_test_server.h"
#include "test_support/json_line_process.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

using test_support::HttpReply;
using test_support::HttpRequestRecord;
using test_support::HttpTestServer;
using test_support::JsonLineProcess;
using test_support::MemberIs;

// Programs under a sanitizer on a busy machine start slowly.
constexpr auto kDeadline = std::chrono::seconds(120);
constexpr char kProfilePath[] = "/api/v1/orbion.tessera.game.GameProfile/GetGameProfile";

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class ClientHttpAnswersTest : public ::testing::Test {
 protected:
  struct Run {
    uint64_t peak_bytes = 0;     // the client's VmHWM once every read had ended
    size_t profile_reads = 0;    // requests the profile service answered
    std::string log;             // the client's log, deciphered
  };

  void SetUp() override {
    test_support::ProcessLogKey();
    qos_.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
    setenv("ORBION_QOS_ENDPOINT", qos_.HostPort().c_str(), 1);
  }

  // One client, from start to end, with the profile service answering
  // every read with `answer`.
  Run RunClient(const HttpReply& answer) {
    Run run;
    HttpTestServer web;
    web.SetReply(kProfilePath, answer);
    web.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok(R"({"result":{"error_code":0}})"); });
    setenv("ORBION_WEBAPI_ROOT", web.BaseUrl().c_str(), 1);
    setenv("ORBION_TRACE_ROOT", web.BaseUrl().c_str(), 1);

    const std::string go_on = dir_.File("go-on-" + std::to_string(++runs_));
    JsonLineProcess ui({UI_STANDIN, "--script-json",
                        R"([{"send": {"cmd": "CMD_UI2OB_TICKET_INIT_NOTIFY", "ticket_init_notify": {"znl_id": "77",)"
                        R"( "znl_ticket": "ticket-77"}}},)"
                        R"( {"send": {"cmd": "CMD_UI2OB_GAME_ASSIST_REQUEST", "game_assist_req": {"game_id": "2"}}},)"
                        R"( {"expect": "CMD_OB2UI_GAME_ASSIST_RESPONSE"}, {"wait_for_file": ")" +
                            go_on + R"("}, {"close": true}])"});
    EXPECT_TRUE(ui.WaitForLine(MemberIs("event", "listening"))) << ui.StandardError();
    test_support::ChildProcess client({ORBIONMAC_PATH}, dir_.File("client.out"), dir_.File("client.err"));

    EXPECT_TRUE(ui.WaitForLine(
        [](const Json::Value& line) {
          return line["event"].asString() == "received" &&
                 line["message"]["cmd"].asString() == "CMD_OB2UI_GAME_ASSIST_RESPONSE";
        },
        kDeadline))
        << "the UI got no answer\n" << test_support::ReadFile(dir_.File("client.err"));
    // Every read the client made has ended, and its callback has run.
    EXPECT_TRUE(test_support::AwaitCondition(
        [&] {
          const size_t reads = web.RequestCount();
          return reads >= 3 && web.Replies().size() >= reads &&
                 Occurrences(ClientLog(), "[HttpRequestUtils::Pimpl]DoPostHttpsRequest, callback") >= reads;
        },
        kDeadline));
    if (const auto figures = orbionmac_bench::ReadProcessFigures(client.pid())) {
      run.peak_bytes = figures->vm_hwm_kib * 1024;
    }
    for (const HttpRequestRecord& request : web.Requests()) run.profile_reads += request.path == kProfilePath;

    EXPECT_TRUE(test_support::WriteFile(go_on, ""));
    EXPECT_TRUE(test_support::ExitedWith(client.Wait(kDeadline), 0)) << test_support::ReadFile(dir_.File("client.err"));
    run.log = ClientLog();
    return run;
  }

  static std::string ClientLog() {
    const std::string folder = std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
    return logdecode::DecodeLog(test_support::ReadFile(folder + "/orbionmac_release_new.log"),
                                test_support::ProcessLogKey().private_key)
        .text;
  }

  test_support::TempDir dir_{"client-http-answers"};
  HttpTestServer qos_;
  int runs_ = 0;
};

TEST_F(ClientHttpAnswersTest, AnswersPastTheirBoundEndThereInBoundedMemory) {
  const Run small = RunClient(HttpReply::Ok(R"({"result":{"error_code":0}})", "application/json"));
  ASSERT_GT(small.peak_bytes, 0u);
  struct Case {
    const char* name;
    HttpReply answer;
  };
  const Case cases[] = {
      {"a JSON body of 16 MiB", HttpReply::HugeJson((16u << 20) - 1024)},
      {"a body without end", HttpReply::Endless(200, R"({"k":"v"},)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run run = RunClient(c.answer);
    ASSERT_GE(run.profile_reads, 3u);
    // No read took its whole answer: each ended at its reply's bound
    // (libcurl's write error, 23), or, on a machine too busy to read that
    // much within the call's time limit, at that limit (28).
    const size_t at_bound = Occurrences(run.log, "[VireoHttpClient]PerformPostRequest, curl perform failed, res= 23,");
    const size_t at_limit = Occurrences(run.log, "[VireoHttpClient]PerformPostRequest, curl perform failed, res= 28,");
    EXPECT_EQ(at_bound + at_limit, run.profile_reads) << run.log;
    // Three replies of 16 MiB parsed into trees took the client to
    // gigabytes; bounded, they cost a few MiB more than small ones.
    EXPECT_LT(run.peak_bytes, small.peak_bytes + (uint64_t{64} << 20))
        << "peak " << run.peak_bytes << " bytes, with small answers " << small.peak_bytes;
  }
}

}  // namespace
