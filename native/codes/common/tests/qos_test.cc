/*
 * Checks how QOS records become JSON and reach a collector over HTTP. Most tests start a local
 * server, point a QosHttpHandler or a QosReporter at it, report records and then examine the
 * requests that arrived or the lines that were logged. Report hands a record to a background
 * worker, so a test has to wait for a request, a reply, a log line or the end of the worker before
 * it looks at results. WaitForStop ends that worker and tells by its result whether the transfers
 * finished or had to be abandoned within the limit. The two helpers PqosPart and Comm undo the
 * multipart and JSON wrapping, so that tests can compare plain integers and strings.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "json_utils.h"
#include "qos_command.h"
#include "qos_http_handler.h"
#include "test_support/dns_blackhole.h"
#include "test_support/http_test_server.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace {

using common::QOSREP;
using common::QosDataBase;
using common::QosHttpHandler;
using common::QosReporter;
using test_support::HttpReply;
using test_support::HttpRequestRecord;
using test_support::HttpTestServer;

// The certificate of a collector served over https, where the deployment
// setting ORBION_CA_FILE points. A process reads the setting once, so it
// is set before any test of this program runs; the test that serves https
// puts its server's certificate there (no other test starts a server
// thread for it).
const std::string& TrustedCollectorCaFile() {
  // Static, so the directory outlives each test and the path stays the same from the environment's
  // SetUp to the https test. It is built before the path that needs it.
  static const test_support::TempDir dir;
  static const std::string path = dir.File("collector-ca.pem");
  return path;
}

// GoogleTest runs the SetUp of a global environment before the first test, which is what puts the
// setting in place in time. The file itself need not exist yet, as only its path is stored.
class TrustTheTestCollector : public ::testing::Environment {
 public:
  void SetUp() override { setenv("ORBION_CA_FILE", TrustedCollectorCaFile().c_str(), 1); }
};

// Registration happens during static initialization, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the object, so it must not be deleted here; the variable exists just to force the
// call.
[[maybe_unused]] ::testing::Environment* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTheTestCollector);

// Builds a record directly, past the reporter, so no common fields are added. Nothing is clipped
// here: callers must keep both lists within the arrays of QOSREP.
QOSREP MakeRecord(int32_t id, std::vector<int32_t> ints, std::vector<std::string> strs) {
  QOSREP r;
  r.QosID = id;
  r.IntNum = static_cast<int32_t>(ints.size());
  for (size_t i = 0; i < ints.size(); ++i) r.IntList[i] = ints[i];
  r.StrNum = static_cast<int32_t>(strs.size());
  // At most 127 bytes are copied, and strncpy adds no terminator when the string is that long or
  // longer.
  for (size_t j = 0; j < strs.size(); ++j) std::strncpy(r.StrList[j], strs[j].c_str(), 127);
  return r;
}

// The content of the multipart field "pqos" of a collector post; fails the
// test unless the body is exactly one such part.
std::string PqosPart(const HttpRequestRecord& request) {
  std::string type = request.Header("Content-Type");
  const std::string marker = "multipart/form-data; boundary=";
  // An EXPECT does not leave the function. With a header shorter than the marker, the substr below
  // throws std::out_of_range.
  EXPECT_EQ(type.compare(0, marker.size(), marker), 0) << type;
  std::string boundary = type.substr(marker.size());
  std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pqos\"\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  const std::string& body = request.body;
  // The size test comes first, so that the subtraction below cannot wrap around and head and tail
  // cannot overlap in a short body.
  if (body.size() < head.size() + tail.size() || body.compare(0, head.size(), head) != 0 ||
      body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
    // ADD_FAILURE is used because the fatal ASSERT macros need a function that returns void.
    ADD_FAILURE() << "not a single pqos part:\n" << body;
    return {};
  }
  return body.substr(head.size(), body.size() - head.size() - tail.size());
}

// Digs the integer and string lists out of a posted record. It looks at the first entry of
// QosList, which is enough since a post carries one record. A part shorter than the five
// characters of "pqos=" makes substr throw, while a missing JSON key just yields a null value.
Json::Value Comm(const HttpRequestRecord& request) {
  std::string part = PqosPart(request);
  EXPECT_EQ(part.compare(0, 5, "pqos="), 0);
  Json::Value root;
  std::string error;
  EXPECT_TRUE(common::JsonCppParse(part.substr(5), &root, &error)) << error;
  return root["Body"]["QOSRep"]["QosList"][0]["AppendDesc"]["Comm"];
}

TEST(QosHttpHandlerTest, JsonOfARecord) {
  // The comparison is on exact text, so key order and the absence of white space count too. The
  // second case shows that an empty list leaves out its key altogether and keeps just the count of
  // 0, whereas an empty string inside a list is written as "".
  struct Case {
    QOSREP record;
    std::string json;
  };
  const Case cases[] = {
      {MakeRecord(9594, {1, -2}, {"a", ""}),
       R"(pqos={"Body":{"QOSRep":{"BusinessID":1,"Flag":1,"QosList":[{"AppendDesc":{"Comm":{"IntList":[1,-2],)"
       R"("IntNum":2,"StrList":["a",""],"StrNum":2}},"AppendDescFlag":2,"QosID":9594,"QosVal":0}],"QosNum":1}},)"
       R"("Head":{"Cmd":5}})"},
      {MakeRecord(7, {}, {}),
       R"(pqos={"Body":{"QOSRep":{"BusinessID":1,"Flag":1,"QosList":[{"AppendDesc":{"Comm":{"IntNum":0,"StrNum":0}},)"
       R"("AppendDescFlag":2,"QosID":7,"QosVal":0}],"QosNum":1}},"Head":{"Cmd":5}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(QosHttpHandler::ConvertQosToJsonString(c.record), c.json);
}

TEST(QosHttpHandlerTest, PostsOnePqosPart) {
  // Declared before the handler, so it is destroyed after it and the worker does not outlive the
  // server it talks to. The other tests keep the same order.
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("{\"ret\":0}"); });
  QosHttpHandler handler;
  // A bare host and port, with neither scheme nor path, is posted to "/" over plain HTTP.
  handler.SetQoswebDomain(collector.HostPort());
  QOSREP record = MakeRecord(9593, {327680, 0, 5}, {"1.0.5.289", "session"});
  ASSERT_TRUE(handler.Report(record));
  // Report returns before the post is made. This wait is fatal on failure, which also guards the
  // index into Requests() below.
  ASSERT_TRUE(collector.WaitForRequests(1));
  const HttpRequestRecord request = collector.Requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/");
  EXPECT_EQ(PqosPart(request), QosHttpHandler::ConvertQosToJsonString(record));
  EXPECT_TRUE(handler.WaitForStop(2000));
}

TEST(QosHttpHandlerTest, EndpointGivenAsUrl) {
  HttpTestServer collector;
  collector.SetReply("/collect", HttpReply::Ok("ok"));
  QosHttpHandler handler;
  // A full URL is taken too, and its path is kept rather than replaced by "/".
  handler.SetQoswebDomain(collector.Url("/collect"));
  ASSERT_TRUE(handler.Report(MakeRecord(1, {}, {})));
  ASSERT_TRUE(collector.WaitForRequests(1));
  EXPECT_EQ(collector.Requests()[0].path, "/collect");
  EXPECT_TRUE(handler.WaitForStop(2000));
}

TEST(QosHttpHandlerTest, WaitForStopWithoutWorkerReturnsAtOnce) {
  QosHttpHandler handler;
  // No report was made, so there is no worker to wait for. The result is true whatever the limit,
  // even 0.
  EXPECT_TRUE(handler.WaitForStop(2000));
  EXPECT_TRUE(handler.WaitForStop(0));
}

TEST(QosHttpHandlerTest, WaitForStopIsBoundedWhenTheCollectorNeverAnswers) {
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::HoldOpen(); });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  ASSERT_TRUE(handler.Report(MakeRecord(9596, {0}, {"crash"})));
  // The stop must begin while the transfer is in flight; otherwise the test might measure a post
  // that had not started.
  ASSERT_TRUE(collector.WaitForRequests(1));
  auto start = std::chrono::steady_clock::now();
  // False means that the limit passed with a transfer unfinished.
  EXPECT_FALSE(handler.WaitForStop(2000));
  // About 2 s; the bound only guards against waiting for the transfer's own
  // time-out or for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(QosHttpHandlerTest, WaitForStopFlushesEverythingQueued) {
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(handler.Report(MakeRecord(id, {id}, {})));
  // There is no wait for requests before this on purpose: the stop itself has to send what is
  // still queued.
  EXPECT_TRUE(handler.WaitForStop(5000));
  // A multiset reveals a record posted twice, which a set would hide. Arrival order is left out of
  // the comparison.
  std::multiset<int> ids;
  for (const auto& r : collector.Requests()) ids.insert(Comm(r)["IntList"][0].asInt());
  EXPECT_EQ(ids, (std::multiset<int>{1, 2, 3, 4}));
}

TEST(QosHttpHandlerTest, FailedPostIsNotRepeated) {
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Status(404, "no collector here"); });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  ASSERT_TRUE(handler.Report(MakeRecord(3, {}, {})));
  ASSERT_TRUE(collector.WaitForRequests(1));
  // The transfer ended with its answer: nothing was abandoned.
  EXPECT_TRUE(handler.WaitForStop(2000));
  // Counted after the worker has ended, so a second attempt made late would show up here.
  EXPECT_EQ(collector.RequestCount(), 1u);
}

// The answer is only logged: what is kept of it stays bounded, however
// much the collector sends, and a long answer still ends its transfer.
TEST(QosHttpHandlerTest, KeepsABoundedPartOfTheAnswer) {
  const size_t keep = common::kQosResponseKeep;
  struct Case {
    size_t already;
    size_t arriving;
    size_t kept;
  };
  // Each case gives the bytes already held, the bytes arriving and the size expected afterwards.
  // With keep - 3 held and 10 arriving, just 3 are added; with keep held, none are.
  const Case cases[] = {
      {0, 0, 0}, {0, 10, 10}, {0, keep, keep}, {0, keep + 1, keep}, {keep - 3, 10, keep}, {keep, 10, keep},
  };
  for (const Case& c : cases) {
    std::string kept(c.already, 'k');
    const std::string arriving(c.arriving, 'a');
    common::KeepResponseBytes(&kept, arriving.data(), arriving.size());
    EXPECT_EQ(kept.size(), c.kept) << c.already << " + " << c.arriving;
    // New bytes are appended: the ones held before must stay untouched at the front.
    EXPECT_EQ(kept.substr(0, c.already), std::string(c.already, 'k'));
  }

  HttpTestServer collector;
  // The body is 8 MiB.
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok(std::string(8 << 20, 'x')); });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  ASSERT_TRUE(handler.Report(MakeRecord(5, {}, {})));
  ASSERT_TRUE(collector.WaitForRequests(1));
  EXPECT_TRUE(handler.WaitForStop(10000)) << "the transfer ran to its end";
}

// An answer without end ends its transfer once the kept part is read: the
// collector has written little more than the sockets hold when the client
// leaves (read on to its time limit, it would be gigabytes), and the post is
// logged with its status and the kept part.
TEST(QosHttpHandlerTest, AnAnswerWithoutEndEndsOnceTheKeptPartIsRead) {
  test_support::LogCapture log;
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Endless(200, "endless answer "); });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  ASSERT_TRUE(handler.Report(MakeRecord(6, {}, {})));
  // Waits for the collector's side of the exchange to be over, since the number of bytes written
  // is final only then.
  ASSERT_TRUE(collector.WaitForReplies(1, std::chrono::seconds(120)));
  // The limit is 32 MiB, far above what socket buffers usually take and far below an answer read
  // until a time-out.
  EXPECT_LT(collector.Replies()[0].body_bytes, uint64_t{32} << 20);
  ASSERT_TRUE(log.WaitForLine("qos report success: qos_id=6, seq="));
  EXPECT_TRUE(handler.WaitForStop(2000));
  ASSERT_TRUE(log.Sync());
  std::vector<std::string> lines = log.LinesWith("qos report success: qos_id=6");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("response_code=200"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("response:endless answer endless answer"), std::string::npos) << lines[0];
}

// A report posted over https is never sent on in clear by a redirect.
TEST(QosHttpHandlerTest, RedirectsFromAnHttpsCollectorStayOnHttps) {
  HttpTestServer secure(HttpTestServer::Options{true, {"127.0.0.1"}});
  // The certificate has to be in place before the first handler connects, or the TLS check would
  // refuse the server and no redirect would be seen at all.
  ASSERT_TRUE(test_support::WriteFile(TrustedCollectorCaFile(), test_support::ReadFile(secure.CaFile())));
  HttpTestServer clear;
  clear.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
  // Status 307 keeps the method and the body, so a client that followed this redirect would send
  // the whole report again to the clear address.
  secure.SetReply("/to-clear", HttpReply::Redirect(307, clear.Url("/landing")));
  secure.SetReply("/to-secure", HttpReply::Redirect(307, secure.Url("/landing")));
  secure.SetReply("/landing", HttpReply::Ok("ok"));
  for (const char* path : {"/to-clear", "/to-secure"}) {
    // A new handler for each path, stopped before the next one starts, makes the order of the
    // requests predictable.
    QosHttpHandler handler;
    handler.SetQoswebDomain(secure.Url(path));
    ASSERT_TRUE(handler.Report(MakeRecord(4, {}, {})));
    EXPECT_TRUE(handler.WaitForStop(2000)) << path << ": the transfer ended";
  }
  std::vector<std::string> paths;
  for (const HttpRequestRecord& r : secure.Requests()) paths.push_back(r.path);
  // The first post ends at the redirect itself. The second goes on to /landing, which shows that
  // redirects are followed in general and that just the change to http is refused.
  EXPECT_EQ(paths, (std::vector<std::string>{"/to-clear", "/to-secure", "/landing"}));
  EXPECT_EQ(clear.RequestCount(), 0u);
}

// Records come faster than the worker starts posts (one a pass): beyond its
// bound the queue drops its oldest records, and the log counts them.
TEST(QosHttpHandlerTest, AFullQueueDropsItsOldestRecords) {
  test_support::LogCapture log;
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
  // The argument is the bound of the queue, in records.
  QosHttpHandler handler(16);
  handler.SetQoswebDomain(collector.HostPort());
  constexpr int kRecords = 200;
  // Report returns true even when it pushes an older record out, so its result does not tell that
  // a record was lost.
  for (int id = 1; id <= kRecords; ++id) ASSERT_TRUE(handler.Report(MakeRecord(id, {id}, {})));
  EXPECT_TRUE(handler.WaitForStop(20000));

  // The 16 newest ids, 185 to 200, must be present, matching the bound of 16. Older ids may or may
  // not be, depending on how quickly the worker ran.
  std::set<int> posted;
  for (const auto& r : collector.Requests()) posted.insert(Comm(r)["IntList"][0].asInt());
  // The newest are kept; besides them only the few the worker took before
  // the queue filled.
  for (int id = kRecords - 15; id <= kRecords; ++id) EXPECT_EQ(posted.count(id), 1u) << id;
  // Shows that dropping really took place. Without a bound, all 200 would have been posted.
  EXPECT_LT(posted.size(), 100u);
  // What was not posted must have been dropped. With 20 ids posted, for example, the log has to
  // account for 180.
  const uint64_t dropped = kRecords - posted.size();

  // Each drop is logged in full while the budget of these lines holds
  // anything (32 KiB), the rest counted.
  ASSERT_TRUE(log.Sync());
  // The two kinds of line differ right after "queue full", one going on with a bracket and the
  // other with a colon, so no line is counted twice.
  const std::size_t in_full =
      log.LinesWith("[Qos_http_handler]queue full (16 reports): the oldest dropped, qos id=").size();
  EXPECT_GE(in_full, 1u);
  uint64_t counted = 0;
  for (const std::string& line : log.LinesWith("[Qos_http_handler]queue full: dropped ")) {
    // "dropped " is 8 characters long, so the number starts right behind it; stoull stops at the
    // first character that is not a digit.
    counted += std::stoull(line.substr(line.find("dropped ") + 8));
  }
  EXPECT_EQ(in_full + counted, dropped);
}

// A worker that ended (here through WaitForStop) is replaced by the next
// report, whose record is then sent rather than left in the queue.
TEST(QosHttpHandlerTest, ReportAfterStopStartsANewWorker) {
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  ASSERT_TRUE(handler.Report(MakeRecord(1, {}, {})));
  EXPECT_TRUE(handler.WaitForStop(2000));
  // The handler is reused after a completed stop and needs no new set-up: the domain set earlier
  // still holds.
  ASSERT_TRUE(handler.Report(MakeRecord(2, {}, {})));
  ASSERT_TRUE(collector.WaitForRequests(2));
  // Here the worker is told to stop without a wait, so the next report may come while it is still
  // ending. Its record must be sent all the same.
  handler.stop();
  ASSERT_TRUE(handler.Report(MakeRecord(3, {}, {})));
  ASSERT_TRUE(collector.WaitForRequests(3));
  EXPECT_TRUE(handler.WaitForStop(2000));
}

// A post is logged and released as soon as it ends, while another one is
// still held by the collector; the held one is abandoned by the stop.
TEST(QosHttpHandlerTest, EachPostIsLoggedWhenItEnds) {
  test_support::LogCapture log;
  HttpTestServer collector;
  // The first integer of a record decides its fate: 1 is held open, anything else is answered.
  collector.SetDefaultHandler([](const HttpRequestRecord& request) {
    return Comm(request)["IntList"][0].asInt() == 1 ? HttpReply::HoldOpen() : HttpReply::Ok("ok");
  });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  ASSERT_TRUE(handler.Report(MakeRecord(1, {1}, {})));
  // Report 2 is made once report 1 has reached the collector, so the held transfer is certain to
  // be running when the other one ends.
  ASSERT_TRUE(collector.WaitForRequests(1));
  ASSERT_TRUE(handler.Report(MakeRecord(2, {2}, {})));
  ASSERT_TRUE(log.WaitForLine("qos report success: qos_id=2, seq="));
  // A short limit will do, as the held post can never finish.
  EXPECT_FALSE(handler.WaitForStop(200));
  ASSERT_TRUE(log.Sync());
  std::vector<std::string> lines = log.LinesWith("[Qos_http_handler] qos report ");
  // Exactly one line for each post: the success comes first although its report was made second,
  // and the abandoned one is logged as a failure during the stop.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("success: qos_id=2, seq="), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("failed: qos_id=1, seq="), std::string::npos) << lines[1];
}

// Once no post is left running, the worker ends the batch (OnEnd, Cleanup)
// at once, not only when it stops.
TEST(QosHttpHandlerTest, ABatchEndsWhenNoPostIsLeftRunning) {
  test_support::LogCapture log;
  HttpTestServer collector;
  collector.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
  QosHttpHandler handler;
  handler.SetQoswebDomain(collector.HostPort());
  ASSERT_TRUE(handler.Report(MakeRecord(6, {}, {})));
  // This line is awaited before any stop is asked for, so the clean-up cannot be an effect of
  // shutting down.
  ASSERT_TRUE(log.WaitForLine("[Qos_http_handler] Cleanup."));
  ASSERT_TRUE(log.Sync());
  std::vector<std::string> lines = log.LinesWith("[Qos_http_handler] ");
  // Gives the index of the first line that contains the text, or lines.size() if there is none. A
  // missing success line therefore fails the "less than" check below, and absence can be tested by
  // comparing with the size.
  auto at = [&lines](const char* text) {
    return std::find_if(lines.begin(), lines.end(),
                        [text](const std::string& l) { return l.find(text) != std::string::npos; }) -
           lines.begin();
  };
  EXPECT_LT(at("qos report success: qos_id=6"), at("OnEnd."));
  EXPECT_LT(at("OnEnd."), at("Cleanup."));
  EXPECT_EQ(at("WaitForStop begin"), static_cast<std::ptrdiff_t>(lines.size())) << "the worker still runs";
  EXPECT_TRUE(handler.WaitForStop(2000));
}

// The collector's name never resolves: the shut-down wait still ends at
// its limit, the transfer abandoned.
TEST(QosHttpHandlerTest, WaitForStopHoldsWhileTheCollectorNameResolves) {
  // An ASSERT inside the lambda leaves just the lambda, not the whole test.
  test_support::RunInDnsBlackhole([](test_support::DnsBlackhole& blackhole) {
    QosReporter reporter;
    reporter.SetReportDomain(std::string(test_support::kUnresolvedHost) + ":8001");
    QosDataBase event;
    event.qos_id = 9596;
    ASSERT_TRUE(reporter.Report(event));
    // The clock starts once the lookup is under way, so that the stop meets a worker with a name
    // still unresolved.
    ASSERT_TRUE(blackhole.WaitForQuery());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reporter.WaitForStop(2000));
    const auto took = std::chrono::steady_clock::now() - start;
    test_support::PrintTook("WaitForStop(2000)", took);
    // The allowance on top of the 2000 ms covers scheduling delay, not a longer wait.
    EXPECT_LT(took, std::chrono::milliseconds(2000) + test_support::kLimitRoom);
  });
}

TEST(QosRecordTest, Dump) {
  // Six integers and three strings are set, and exactly these are printed, numbered from 0. The
  // unused rest of the arrays must not appear.
  QOSREP record = MakeRecord(9593, {327680, 0, 11, 12, 9593, -1}, {"ext", "sess", "uid"});
  std::ostringstream out;
  out << record;
  EXPECT_EQ(out.str(),
            "\n===qos begin===\nqos id = 9593\nInt0=327680\nInt1=0\nInt2=11\nInt3=12\nInt4=9593\nInt5=-1\n"
            "str0=ext\nstr1=sess\nstr2=uid\n===qos end===\n");
}

// Gives each test its own collector, answering "ok", and a reporter aimed at it. The member order
// matters: reporter_ is declared last and so destroyed first, while the server still exists.
class QosReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    collector_.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
    reporter_.SetReportDomain(collector_.HostPort());
  }
  // The result is ignored because a test may have stopped the worker already, or may have failed
  // halfway.
  void TearDown() override { reporter_.WaitForStop(2000); }

  HttpTestServer collector_;
  QosReporter reporter_;
};

TEST_F(QosReporterTest, CommonFieldsComeFirst) {
  // SetVer(5) appears in the first integer as 327680, which is 5 * 65536.
  reporter_.SetVer(5);
  reporter_.SetExtendField("1.0.5.289");
  reporter_.SetSessionField("a-session");
  // Longer than a string slot, to show that common fields are cut to 127 characters just like
  // those of an event.
  reporter_.SetUid(std::string(200, 'u'));

  QosDataBase bare;
  bare.qos_id = 9593;
  ASSERT_TRUE(reporter_.Report(bare));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  Json::Value comm = Comm(collector_.Requests()[0]);
  // An event without data still carries six common integers and three common strings. Slot 4
  // repeats the event's id, and slot 5 is -1 until SetInbar is called.
  EXPECT_EQ(comm["IntNum"].asInt(), 6);
  EXPECT_EQ(comm["IntList"][0].asInt(), 327680);
  EXPECT_EQ(comm["IntList"][1].asInt(), 0);
  EXPECT_EQ(comm["IntList"][4].asInt(), 9593);
  EXPECT_EQ(comm["IntList"][5].asInt(), -1);
  EXPECT_EQ(comm["StrNum"].asInt(), 3);
  EXPECT_EQ(comm["StrList"][0].asString(), "1.0.5.289");
  EXPECT_EQ(comm["StrList"][1].asString(), "a-session");
  EXPECT_EQ(comm["StrList"][2].asString(), std::string(127, 'u'));

  // Data of the event follows the common fields: integers from slot 6, strings from slot 3. The
  // counts become 6 + 1 = 7 and 3 + 3 = 6, and the empty string keeps its slot instead of being
  // skipped.
  QosDataBase event;
  event.qos_id = 9594;
  event.push_int(42);
  event.push_str(std::string(200, 'x'));
  event.push_str("");
  event.push_str("last");
  // Changed between two reports, so the new value must show in the second record.
  reporter_.SetInbar(3);
  ASSERT_TRUE(reporter_.Report(event));
  ASSERT_TRUE(collector_.WaitForRequests(2));
  comm = Comm(collector_.Requests()[1]);
  EXPECT_EQ(comm["IntNum"].asInt(), 7);
  EXPECT_EQ(comm["IntList"][4].asInt(), 9594);
  EXPECT_EQ(comm["IntList"][5].asInt(), 3);
  EXPECT_EQ(comm["IntList"][6].asInt(), 42);
  EXPECT_EQ(comm["StrNum"].asInt(), 6);
  EXPECT_EQ(comm["StrList"][3].asString(), std::string(127, 'x'));
  EXPECT_EQ(comm["StrList"][4].asString(), "");
  EXPECT_EQ(comm["StrList"][5].asString(), "last");

  std::vector<int32_t> ints;
  std::vector<std::string> strs;
  reporter_.GetPubData(ints, strs);
  // Just the common part is returned: nothing pushed to the events above has leaked into it.
  EXPECT_EQ(ints.size(), 6u);
  EXPECT_EQ(strs, (std::vector<std::string>{"1.0.5.289", "a-session", std::string(127, 'u')}));
}

TEST_F(QosReporterTest, RecordLargerThanItsRoomIsClipped) {
  QosDataBase big;
  big.qos_id = 1;
  // With the common fields this makes 6 + 40 = 46 integers for 30 slots, and 3 + 12 = 15 strings
  // for 10. The surplus at the end is dropped and Report still succeeds.
  for (int i = 0; i < 40; ++i) big.push_int(i);
  for (int j = 0; j < 12; ++j) big.push_str("s" + std::to_string(j));
  ASSERT_TRUE(reporter_.Report(big));
  ASSERT_TRUE(collector_.WaitForRequests(1));
  Json::Value comm = Comm(collector_.Requests()[0]);
  EXPECT_EQ(comm["IntNum"].asInt(), 30);
  EXPECT_EQ(comm["IntList"].size(), 30u);
  // Slot 29 holds the pushed value 29 - 6 = 23; likewise string slot 9 holds number 9 - 3 = 6.
  EXPECT_EQ(comm["IntList"][29].asInt(), 23);
  EXPECT_EQ(comm["StrNum"].asInt(), 10);
  EXPECT_EQ(comm["StrList"][9].asString(), "s6");
}

// Reports from many threads at once: every posted record holds exactly one
// report's data.
TEST_F(QosReporterTest, ConcurrentReportsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Unique for each report, and the thread can be read back from it because i stays below
        // 100. Thread 3 in round 2 gives 302, pushed t + 1 = 4 times, so that record must count 6
        // + 4 = 10 integers.
        int n = t * 100 + i;
        QosDataBase event;
        event.qos_id = n;
        for (int k = 0; k <= t; ++k) event.push_int(n);
        event.push_str("event " + std::to_string(n));
        // Changes a field shared by all threads while others report. Another thread's value may
        // therefore end up in a record, which is why the uid is not compared below.
        reporter_.SetUid("uid " + std::to_string(t));
        EXPECT_TRUE(reporter_.Report(event));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Besides ending the worker, this sends what is queued, so the list of requests is complete when
  // it is read.
  ASSERT_TRUE(reporter_.WaitForStop(10000));
  auto requests = collector_.Requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kThreads * kEach));
  std::set<int> seen;
  for (const auto& r : requests) {
    Json::Value comm = Comm(r);
    int n = comm["IntList"][4].asInt();
    int t = n / 100;
    EXPECT_EQ(comm["IntNum"].asInt(), 6 + t + 1) << n;
    // A value from another report among the pushed integers would mean that two records were
    // mixed.
    for (int k = 6; k < comm["IntNum"].asInt(); ++k) EXPECT_EQ(comm["IntList"][k].asInt(), n);
    EXPECT_EQ(comm["StrNum"].asInt(), 4) << n;
    EXPECT_EQ(comm["StrList"][3].asString(), "event " + std::to_string(n));
    seen.insert(n);
  }
  // Together with the equal number of requests, 40 distinct numbers rule out both a lost and a
  // repeated report.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(QosReporterTest, OfflineRecordsAreKeptUntilReported) {
  // In this mode Report still returns true, but the record is held back instead of posted.
  reporter_.SetClientMode(common::ClientMode::kOffline);
  for (int id : {11, 12}) {
    QosDataBase event;
    event.qos_id = id;
    event.push_int(id);
    event.push_str("kept");
    EXPECT_TRUE(reporter_.Report(event));
  }
  EXPECT_EQ(collector_.RequestCount(), 0u);
  // Sends the held records although the mode is still offline.
  reporter_.ReportOfflineQosData();
  ASSERT_TRUE(reporter_.WaitForStop(5000));
  auto requests = collector_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::set<int> ids;
  for (const auto& r : requests) {
    Json::Value comm = Comm(r);
    // The common fields are in place here as well: six integers and three strings precede the
    // event's own data.
    EXPECT_EQ(comm["IntNum"].asInt(), 7);
    EXPECT_EQ(comm["StrList"][3].asString(), "kept");
    ids.insert(comm["IntList"][6].asInt());
  }
  EXPECT_EQ(ids, (std::set<int>{11, 12}));
  // Handed over once: a second call finds nothing.
  reporter_.ReportOfflineQosData();
  // With nothing handed over, the stop succeeds and the request count stays at 2.
  EXPECT_TRUE(reporter_.WaitForStop(2000));
  EXPECT_EQ(collector_.RequestCount(), 2u);
}

}  // namespace
