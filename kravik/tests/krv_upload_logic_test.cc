// The upload job against the report service stand-in over real HTTP(S): for
// each kind of answer, whether the stored report stays, and what strategy
// is in force after; the main thread's check of a job still running.
#include "kravik/krv_common_upload_logic.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <fstream>
#include <sstream>

#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_host.h"
#include "kravik/krv_quor_serializer.h"
#include "standin.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

// An upload to an address the test chooses, which also records what the service's answer meant to
// the job.
class AnalyticsUpload : public KRVCommonUploadLogic {
 public:
  explicit AnalyticsUpload(std::string url) : url_(std::move(url)) {}
  std::string persistFileKey() const override { return "com.brinmoor.kravik.userinfo"; }
  int64_t persistType() const override { return KRVPersistenceAnalytics; }
  std::string quorCMDString() const override { return "641"; }
  std::string requestUrlString() const override { return url_; }
  void reportSuccessed(bool accepted) override { accepted_ = accepted; }
  // Stays empty until reportSuccessed() is called, so a callback that did not come differs from
  // one that said false.
  std::optional<bool> accepted_;

 private:
  std::string url_;
};

struct Outcome {
  bool file_stays = false;
  std::string error;  // "" for none
  std::string strategy_url;  // of the strategy in force after, "" for none
  std::optional<bool> accepted;
  Json::Value request_line;
};

// The list holds one summary because a package with an empty list is not sent.
std::shared_ptr<KRVUserInfoPackage> Report() {
  auto report = std::make_shared<KRVUserInfoPackage>();
  report->proceName = "OrbionMac";
  KRVSummaryInfo summary;
  summary.sessionId = "S-1";
  report->list = std::vector<KRVSummaryInfo>{summary};
  return report;
}

// Reads the strategy back from the store, not from a manager in memory. A missing value, one that
// is not data and one that does not unarchive all give "".
std::string StoredStrategyUrl() {
  std::optional<KRVValue> stored = KRVDataManager::sharedManager().fetchValueForKey(kKRVStrategyStoreKey);
  KRVQsvStrategy strategy;
  if (!stored || !stored->AsData() || !strategy.unarchive(*stored->AsData())) return "";
  return strategy.url;
}

// Counts the files under the priority AnalyticsUpload stores its report with; no list at all
// counts as 0.
size_t StoredReports() {
  std::optional<std::vector<std::string>> files =
      KRVDataManager::sharedManager().allFileURLWithPriority(KRVPersistenceAnalytics);
  return files ? files->size() : 0;
}

// Runs one upload against a stand-in answering with `reply`.
Outcome Upload(const std::string& reply_json, bool tls = true, int timeout_seconds = 30) {
  // These tests do not start the reporter, so the app id is put into the store by hand before the
  // job is made.
  KRVDataManager::sharedManager().saveValue(KRVValue(std::string("e8c27a0f94")), "com.brinmoor.kravik.appid", false,
                                           {});
  std::ostringstream lines;
  report_standin::StandinOptions options;
  options.tls = tls;
  report_standin::Standin standin(options, lines);
  Json::Value reply;
  Json::Reader().parse(reply_json, reply);
  std::string error;
  EXPECT_TRUE(standin.SetScript(reply, &error)) << error;
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(standin.CaFile()));

  auto job = std::make_shared<AnalyticsUpload>(standin.BaseUrl() + report_standin::kServicePath);
  job->setModel(Report());
  job->setTimeoutSeconds(timeout_seconds);
  KRVLogicManager queue;
  EXPECT_TRUE(queue.addLogic(job));
  EXPECT_TRUE(test_support::AwaitCondition([&] { return job->isFinished(); }, std::chrono::seconds(60))) << reply_json;
  // File work may still be queued when the job says it is finished. Without this wait the count
  // below could include a report that is about to be deleted.
  KRVDataManager::sharedManager().waitUntilFileQueueIdle();
  standin.Stop();
  Outcome out;
  out.file_stays = StoredReports() > 0;
  out.error = job->error() ? job->error()->description : "";
  out.strategy_url = StoredStrategyUrl();
  out.accepted = job->accepted_;
  // One upload makes one request, so the first line is the one to check. If no request came,
  // request_line holds no "cmd" and the table's header check fails.
  std::string first;
  std::istringstream in(lines.str());
  std::getline(in, first);
  Json::Reader().parse(first, out.request_line);
  return out;
}

constexpr const char* kUrl = "http://198.51.100.7/analytics/qsvsync";

// In each row the report stays exactly when the job ends with an error. A strategy that cannot be
// used is no such error: in the "strategy in clear" and "cut strategy" rows the report is deleted
// as accepted, and no strategy is stored.
TEST(KRVCommonUploadLogic, EachServiceAnswerKeepsOrDeletesTheReport) {
  // A member without the braces of the reply around it, so that a row can add "strategy_form"
  // beside it before closing the object.
  const std::string strategy = std::string(R"("strategy": {"url": ")") + kUrl + R"(", "strategylastUpdateTime": 42})";
  struct Case {
    std::string name, reply;
    bool file_stays;
    std::string error_prefix;
    std::string strategy_url;
  } cases[] = {
      {"accept", "{}", false, "", ""},
      {"HTTP error", R"({"status": 500})", true, "Response Data invalid", ""},
      {"nstat 7, empty body", R"({"nstat": 7})", false, "", ""},
      {"no announced length", R"({"no_length": true})", true, "Response Data invalid", ""},
      {"result not 0", R"({"result": 3})", true, "server response result not valid 3", ""},
      {"new strategy", "{" + strategy + "}", false, "", kUrl},
      {"strategy in clear", "{" + strategy + R"(, "strategy_form": "plain"})", false, "", ""},
      {"cut strategy", "{" + strategy + R"(, "strategy_form": "cut"})", false, "", ""},
      {"cut body", R"({"cut": 10})", true, "the request failed", ""},
      {"dropped connection", R"({"drop": true})", true, "the request failed", ""},
      {"no server identifier", R"({"no_identifier": true})", true, "Response Data invalid : empty server identifier", ""},
      {"other identifier", R"({"identifier": "Kravik/1.0"})", true,
       "Response Data invalid : invalid server identifier name", ""},
  };
  for (const Case& c : cases) {
    // A stored strategy outlives its upload. Without this, the url from the "new strategy" row
    // would still be found in the "strategy in clear" row, which expects none.
    KRVDataManager::sharedManager().saveValue(std::nullopt, kKRVStrategyStoreKey, true, {});
    Outcome out = Upload(c.reply);
    EXPECT_EQ(out.file_stays, c.file_stays) << c.name;
    EXPECT_EQ(out.error.substr(0, c.error_prefix.size()), c.error_prefix) << c.name << ": " << out.error;
    // An empty prefix matches any error, since substr(0, 0) is "" for every text. Rows that expect
    // no error therefore need this full comparison.
    if (c.error_prefix.empty()) {
      EXPECT_EQ(out.error, "") << c.name;
    }
    EXPECT_EQ(out.strategy_url, c.strategy_url) << c.name;
    // Checked for failing answers too: the request has to be well formed whatever the service
    // replies.
    EXPECT_EQ(out.request_line["problems"].size(), 0u) << c.name << out.request_line.toStyledString();
    EXPECT_EQ(out.request_line["headers"]["cmd"], "641") << c.name;
    // Clean up what stayed, so each row starts with no stored report.
    KRVDataManager::sharedManager().deleteAllFilesExceptCrash();
  }
}

TEST(KRVCommonUploadLogic, NoAnswerInTimeKeepsTheReport) {
  Outcome out = Upload(R"({"hold": true})", true, 1);
  EXPECT_TRUE(out.file_stays);
  EXPECT_EQ(out.error.substr(0, 18), "the request failed");
}

// Over plain HTTP the report is accepted and deleted as usual, but the strategy in the same answer
// is ignored. That upload has to come first: the verified one leaves its url in the store, where
// it would be taken for the plain one's result.
TEST(KRVCommonUploadLogic, AStrategyIsAppliedOnlyOverVerifiedTlsAndSurvivesARestart) {
  std::string reply = std::string(R"({"strategy": {"url": ")") + kUrl + R"(", "strategylastUpdateTime": 42}})";
  Outcome plain = Upload(reply, false);
  EXPECT_FALSE(plain.file_stays);
  EXPECT_EQ(plain.strategy_url, "");

  Outcome verified = Upload(reply, true);
  EXPECT_EQ(verified.strategy_url, kUrl);
  // The update time and the url are also kept under keys of their own, beside the archived
  // strategy, and have to match it.
  std::optional<KRVValue> time = KRVDataManager::sharedManager().fetchValueForKey("com.brinmoor.kravik.strategyTime");
  ASSERT_TRUE(time && time->AsInteger());
  EXPECT_EQ(*time->AsInteger(), 42);
  EXPECT_EQ(KRVDataManager::sharedManager().fetchStringForKey("com.brinmoor.kravik.httpurl"), kUrl);

  // Another process of the user (a later start) finds it.
  test_support::TempDir dir;
  // A new process has none of this one's memory, so the url it prints can only come from what was
  // stored.
  test_support::ChildProcess peer({KRAVIK_TEST_PEER, "strategy-url"}, dir.File("out"));
  EXPECT_EQ(peer.Wait(std::chrono::seconds(30)), 0);
  std::ifstream in(dir.File("out"));
  std::string url;
  std::getline(in, url);
  EXPECT_EQ(url, kUrl);
}

TEST(KRVCommonUploadLogic, TheServiceClockIsStoredOnlyWhenSent) {
  const char* key = "com.brinmoor.kravik.timedelta";
  // A time of 0 counts as not sent. This upload goes first, because the next one leaves a value
  // under the key.
  Upload(R"({"server_time": 0})");
  EXPECT_FALSE(KRVDataManager::sharedManager().fetchValueForKey(key));
  Upload(R"({"server_time": 1000})");
  std::optional<KRVValue> delta = KRVDataManager::sharedManager().fetchValueForKey(key);
  ASSERT_TRUE(delta && delta->AsInteger());
  // The difference is the service's time less the local one: 1000 less any present-day clock is
  // far below zero. Its exact value depends on when the test runs, so only the sign is checked.
  EXPECT_LT(*delta->AsInteger(), 0);
}

// A job cancelled while its report is being written still says the write
// succeeded: the crash helper keeps a crash's raw record until then, and a
// kept record is stored again at the next start (a duplicate report).
TEST(KRVCommonUploadLogic, AWriteThatEndsAfterACancelIsStillReported) {
  class CancelledWhileWriting : public AnalyticsUpload {
   public:
    CancelledWhileWriting() : AnalyticsUpload(kUrl) {}
    void persistModel(const std::shared_ptr<const KRVQuorObject>& model, Persisted done) override {
      // Cancelling before the write is handed on makes the order certain: the job is already
      // cancelled when the write ends, with no race to win.
      cancel();
      AnalyticsUpload::persistModel(model, std::move(done));
    }
    void persistentSuccessed(bool ok) override { persisted_ = ok; }
    // Atomic, as the callback may come from another thread than the one waiting below.
    std::atomic<bool> persisted_{false};
  };
  auto job = std::make_shared<CancelledWhileWriting>();
  job->setModel(Report());
  KRVLogicManager queue;
  ASSERT_TRUE(queue.addLogic(job));
  // Waits for the write's callback and not for the end of the job, since the callback is what a
  // cancel must not swallow.
  EXPECT_TRUE(test_support::AwaitCondition([&] { return job->persisted_.load(); }, std::chrono::seconds(60)));
  KRVDataManager::sharedManager().waitUntilFileQueueIdle();
  // Exactly one file: the write took place, and no upload followed that would have deleted the
  // report.
  EXPECT_EQ(StoredReports(), 1u);
}

// The host's main thread, run by the test: what the reporter posts there
// waits until the test runs it.
class HeldMainThread : public KRVMainThreadExecutor {
 public:
  // Only queues the task. The reporter posts from its own threads, so the list is guarded by the
  // mutex.
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Answers no to every caller, even to a task run by runPending().
  bool isMainThread() const override { return false; }
  size_t pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }
  // The tasks are swapped out under the lock and run after it is released. A task that posts
  // another would otherwise lock the same mutex twice; its new task waits for the next call.
  void runPending() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

// Takes only this process's records, one message to a line, so a test can search for several
// messages in a row as one text.
std::string DebugLines() {
  std::string lines;
  for (const KRVConsoleRecord& record : KRVConsoleStore::recordsForProcess(::getpid())) lines += record.message + "\n";
  return lines;
}

// A while after a job began (two seconds; here a few milliseconds), a check
// on the main thread cancels a job not yet ended. The cancellation leaves a
// running job alone: an upload still waiting for its answer goes on, and
// the check only says so in the debug lines.
TEST(KRVCommonUploadLogic, TheMainThreadCheckLeavesAnUploadUnderWayAlone) {
  // The check's only visible effect on a running job is its debug lines, so they are switched on
  // before the job is made.
  KRVConstants::enableDebugLog(true);
  auto main = std::make_shared<HeldMainThread>();
  KRVHost::setMainThreadExecutor(main);
  std::atomic<bool> answer{false};
  test_support::HttpTestServer service;
  service.SetHandler(report_standin::kServicePath, [&](const test_support::HttpRequestRecord&) {
    // Holds the answer back until the test sets `answer`, which keeps the upload under way during
    // the check. The limit of 60 seconds lets the handler go even if that does not happen.
    test_support::AwaitCondition([&] { return answer.load(); }, std::chrono::seconds(60));
    Json::Value summary;
    return report_standin::Standin::MakeReply(Json::Value(Json::objectValue), &summary);
  });
  // Also when the test stops early: the answer goes, the host's main thread
  // is the test's no longer.
  struct Restore {
    // Declared after `service` and so destroyed before it: a handler still waiting is let go
    // before the server is taken down.
    std::atomic<bool>& answer;
    ~Restore() {
      answer = true;
      KRVConstants::enableDebugLog(false);
      KRVHost::setMainThreadExecutor(nullptr);
    }
  } restore{answer};
  KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>());
  KRVDataManager::sharedManager().saveValue(KRVValue(std::string("e8c27a0f94")), "com.brinmoor.kravik.appid");

  auto job = std::make_shared<AnalyticsUpload>(service.Url(report_standin::kServicePath));
  job->setModel(Report());
  job->setCancelCheckDelay(std::chrono::milliseconds(10));
  KRVLogicManager queue;
  ASSERT_TRUE(queue.addLogic(job));
  // The request has to have arrived before the check runs, or the check could meet a job that has
  // not begun its upload. Then the posted task is awaited, because the delay runs out on another
  // thread.
  ASSERT_TRUE(service.WaitForRequests(1));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return main->pending() > 0; }, std::chrono::seconds(60)));
  main->runPending();  // the check, the upload still waiting for its answer
  // The two lines are searched for as one text, so they have to follow each other directly: the
  // check names the job, then the cancellation is logged. isCancelled() still has to be false
  // afterwards.
  const std::string checked = "[Kravik][Debug] cancel timeout logic " + job->description() + "\n" +
                              "[Kravik][Debug] CANCEL: " + job->description() + "\n";
  EXPECT_NE(DebugLines().find(checked), std::string::npos) << DebugLines();
  EXPECT_FALSE(job->isCancelled());

  // From here on the upload can end, and it has to end as if there had been no check: no error,
  // accepted, and its stored report deleted.
  answer = true;
  ASSERT_TRUE(test_support::AwaitCondition([&] { return job->isFinished(); }, std::chrono::seconds(60)));
  KRVDataManager::sharedManager().waitUntilFileQueueIdle();
  EXPECT_FALSE(job->error()) << job->error()->description;
  // Comparing the optional with true also fails if the callback did not come.
  EXPECT_EQ(job->accepted_, true);
  EXPECT_EQ(StoredReports(), 0u);
  // The request's and the answer's lines, the answer's body by its size.
  const std::string lines = DebugLines();
  // The text ends at "?aid=", so the check does not depend on the query's values.
  EXPECT_NE(lines.find("[Kravik][Debug] Requesting with url " + service.Url(report_standin::kServicePath) + "?aid="),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[Kravik][Debug] response from server: \n--------- Response ---------\nstatus 200, length "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\n------ Response Data ------\n<data: "), std::string::npos) << lines;
}

// In the form encoding a space becomes "+", "&" becomes "%26" and "/" becomes "%2F", while letters
// and "-", ".", "_" and "*" pass unchanged.
TEST(KRVHttpRequest, HeaderValuesAreFormEncoded) {
  EXPECT_EQ(KRVHttpRequest::stringByAddingPercentEncodingForFormData("a b&c/d-e.f_g*"), "a+b%26c%2Fd-e.f_g*");
  std::map<std::string, std::string> headers =
      KRVCommonHttpTransport::lastResponseHeaders({"HTTP/1.1 302 Found\r\n", "Location: x\r\n", "\r\n",
                                                   "HTTP/1.1 200 OK\r\n", "nstat: 7\r\n", "Kravik-Version:  kravik/1\r\n"});
  // The lines hold two responses, a redirect and the final one. Only the last counts: "Location"
  // is dropped, which leaves "nstat" and "Kravik-Version". The value loses its two leading spaces
  // and its line end.
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers["Kravik-Version"], "kravik/1");
}

}  // namespace
}  // namespace kravik
