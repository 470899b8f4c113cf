// The stand-in's reading of the envelope against the reporter's writing, and
// the reporter's reading of the stand-in's answers.
#include <gtest/gtest.h>

#include "envelope.h"
#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_quor_serializer.h"
#include "standin.h"
#include "test_support/json_line_process.h"

namespace report_standin {
namespace {

using kravik::KRVData;

Bytes AsBytes(const KRVData& d) { return Bytes(d.begin(), d.end()); }
KRVData AsData(const Bytes& b) { return KRVData(b.begin(), b.end()); }

// Builds the request body that the tests decode or post. The value has to be saved before the
// report is serialized: the tests expect it back as prodId, although nothing in the report itself
// carries it.
KRVData RequestBody() {
  kravik::KRVDataManager::sharedManager().saveValue(kravik::KRVValue(std::string("e8c27a0f94")),
                                                   "com.brinmoor.kravik.appid", false, {});
  kravik::KRVUserInfoPackage report;
  report.proceName = "OrbionMac";
  kravik::KRVSummaryInfo summary;
  summary.startTime = 1700000000000;
  summary.sessionId = "S-1";
  report.list = std::vector<kravik::KRVSummaryInfo>{summary};
  return *kravik::KRVQuorSerializer::dataWithQUORObject(report);
}

// A round trip, written by the reporter's serializer and read by DecodeRequestBody. RequestBody
// sets only proceName and the one list entry in the report, so cmd 641, platformId 4 and the
// device fields must be filled in on the reporter's side.
TEST(ReportStandin, OpensTheReportersRequestWithoutProblems) {
  Json::Value line = DecodeRequestBody(AsBytes(RequestBody()));
  EXPECT_EQ(line["problems"].size(), 0u) << line.toStyledString();
  EXPECT_EQ(line["package"]["prodId"], "e8c27a0f94");
  EXPECT_EQ(line["package"]["cmd"], 641);
  EXPECT_EQ(line["package"]["platformId"], 4);
  EXPECT_FALSE(line["package"]["deviceId"].asString().empty());
  EXPECT_TRUE(line["package"].isMember("model"));
  EXPECT_FALSE(line["package"]["osVer"].asString().empty());
  EXPECT_EQ(line["report"]["proceName"], "OrbionMac");
  EXPECT_EQ(line["report"]["list"][0]["sessionId"], "S-1");
  EXPECT_EQ(line["report"]["list"][0]["startTime"].asInt64(), 1700000000000);
}

TEST(ReportStandin, DamagedRequestsAreReportedNotCrashedOn) {
  Bytes good = AsBytes(RequestBody());
  Bytes longer_prefix = good;
  // Only the fourth byte changes, raised by one; the rest is still the body that the test above
  // accepts.
  longer_prefix[3] = static_cast<char>(longer_prefix[3] + 1);
  // An empty and a three-byte body, the altered byte, two truncations and a run of 0xFF. Each must
  // come back as a line with problems; an exception escaping from DecodeRequestBody would fail the
  // test.
  const Bytes cases[] = {"", "abc", longer_prefix, good.substr(0, good.size() / 2), good.substr(0, 40),
                         Bytes(64, '\xff')};
  for (const Bytes& body : cases) {
    Json::Value line = DecodeRequestBody(body);
    EXPECT_GT(line["problems"].size(), 0u) << body.size();
  }
}

TEST(ReportStandin, TheReporterReadsItsAnswersAndStrategies) {
  Json::Value strategy(Json::objectValue);
  strategy["url"] = "http://127.0.0.1:9/analytics/qsvsync";
  strategy["strategylastUpdateTime"] = 77;
  strategy["enable"] = false;

  struct Case {
    const char* form;
    bool strategy_read;
  } cases[] = {{"des", true}, {"gzip", true}, {"plain", false}, {"cut", false}};
  // All four forms must still give a readable outer package with an sBuffer; they differ in
  // whether a strategy can be read from it. The comparison works both ways, so reading a strategy
  // from "plain" or "cut" fails as well.
  for (const Case& c : cases) {
    Json::Value reply(Json::objectValue), summary;
    reply["strategy"] = strategy;
    reply["strategy_form"] = c.form;
    reply["server_time"] = 5000;
    reply["result"] = 0;
    test_support::HttpReply http = Standin::MakeReply(reply, &summary);
    std::optional<kravik::KRVResponsePkg> pkg = kravik::KRVQuorSerializer::responsePkgWithData(AsData(http.body));
    // ASSERT leaves the test here, because the lines below dereference pkg.
    ASSERT_TRUE(pkg) << c.form;
    EXPECT_EQ(pkg->cmd, 510);
    EXPECT_EQ(pkg->serverTime, 5000);
    ASSERT_TRUE(pkg->sBuffer);
    std::optional<kravik::KRVQsvStrategy> read = kravik::KRVQuorSerializer::strategyWithData(*pkg->sBuffer, true);
    EXPECT_EQ(read.has_value(), c.strategy_read) << c.form;
    if (read) {
      EXPECT_EQ(read->url, "http://127.0.0.1:9/analytics/qsvsync");
      EXPECT_EQ(read->strategylastUpdateTime, 77);
      EXPECT_FALSE(read->enable);
    }
  }
  // A reply that has only nstat produces no body, and the script's number 7 appears in the summary
  // as text.
  Json::Value nstat(Json::objectValue), summary;
  nstat["nstat"] = 7;
  test_support::HttpReply http = Standin::MakeReply(nstat, &summary);
  EXPECT_TRUE(http.body.empty());
  EXPECT_EQ(summary["nstat"], "7");
}

}  // namespace
}  // namespace report_standin

namespace report_standin {
namespace {

// The program as the demo runs it: over HTTPS, a script given inline, one
// JSON line per request with the program's id and device facts.
TEST(ReportStandinProgram, PrintsEachRequestAndAnswersFromItsScript) {
  // Replies are served in order, so the first post gets nstat 7 and the second is dropped; the two
  // posts below cannot trade places.
  test_support::JsonLineProcess standin({REPORT_STANDIN, "--tls", "--script-json", R"([{"nstat": 7}, {"drop": true}])"});
  // The address and the CA file are learned from this line, so no request can be made before it
  // arrives.
  std::optional<Json::Value> listening =
      standin.WaitForLine([](const Json::Value& l) { return l["event"] == "listening"; });
  ASSERT_TRUE(listening) << standin.StandardError();
  kravik::KRVCommonHttpTransport transport((*listening)["ca_file"].asString());
  kravik::KRVHttpPost post;
  post.url = (*listening)["url"].asString() + kServicePath + "?aid=00000000-0000-4000-8000-0000000000AB";
  post.body = RequestBody();
  // The header values are placeholders; the prodId checked below is the real one from the body.
  for (const char* name : {"platformId", "prodId", "cmd", "appVer", "bundleId", "sdkVer", "model", "os",
                           "strategylastUpdateTime"}) {
    post.headers[name] = "x";
  }
  post.headers["tls"] = "1";
  post.timeoutSeconds = 30;

  kravik::KRVHttpResult accepted = transport.post(post);
  ASSERT_FALSE(accepted.error) << accepted.error->description;
  EXPECT_EQ(accepted.response->header("nstat"), std::optional<std::string>("7"));
  EXPECT_TRUE(accepted.response->verifiedTls);
  kravik::KRVHttpResult dropped = transport.post(post);
  EXPECT_TRUE(dropped.error);

  // Requests are numbered from 1, so this picks the line of the accepted post.
  std::optional<Json::Value> first = standin.WaitForLine([](const Json::Value& l) { return l["seq"] == 1; });
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["problems"].size(), 0u) << first->toStyledString();
  EXPECT_EQ((*first)["package"]["prodId"], "e8c27a0f94");
  EXPECT_EQ((*first)["answer"]["nstat"], "7");
  EXPECT_TRUE(standin.WaitForLine([](const Json::Value& l) { return l["seq"] == 2 && l["answer"]["drop"] == true; }));
}

}  // namespace
}  // namespace report_standin
