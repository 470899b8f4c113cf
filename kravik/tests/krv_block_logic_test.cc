// Reports that are not crashes, against the report service's stand-in over
// HTTPS: reported exceptions of each category arrive under their type codes
// (only the crash-typed one with a crash log); freeze jobs with a report
// only store it in the freeze file, and a job without one sends what is
// stored (the 20 latest) and removes it once accepted.
#include "kravik/krv_block_logic.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kravik/krv_common_http_transport.h"
#include "kravik/krv_config.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/krv_user_exception.h"
#include "standin.h"
#include "standin_lines.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

// The stand-in this test's jobs post to; its request lines once stopped.
class ServiceUnderTest {
 public:
  ServiceUnderTest() : standin_(Options(), lines_) {
    KRVConstants::setServiceRoot(standin_.BaseUrl());
    KRVHttpRequest::setTransport(std::make_shared<KRVCommonHttpTransport>(standin_.CaFile()));
    KRVDataManager::sharedManager().saveValue(KRVValue(std::string("e8c27a0f94")), "com.brinmoor.kravik.appid", false,
                                             {});
  }
  std::vector<Json::Value> StopAndRead() {
    standin_.Stop();
    return kravik_test::Requests(lines_.str());
  }

 private:
  static report_standin::StandinOptions Options() {
    report_standin::StandinOptions options;
    options.tls = true;
    return options;
  }
  std::ostringstream lines_;
  report_standin::Standin standin_;
};

bool RunJob(const std::shared_ptr<KRVCrashLogic>& job) {
  if (!KRVLogicManager::sharedManager().addLogic(job)) return false;
  return test_support::AwaitCondition([&] { return job->isFinished(); });
}

std::set<std::string> AttachmentNames(const Json::Value& report) {
  std::set<std::string> names;
  // Nested structs are shown by their field numbers: 1 is the file name.
  for (const Json::Value& a : report["attaches"]) names.insert(a["t1"].asString());
  return names;
}

TEST(KRVReportedExceptionService, EachCategoryArrivesAsItsType) {
  struct Row {
    uint64_t category;
    const char* type;
    bool crash_log;
  } rows[] = {
      {3, "102", false}, {4, "104", false}, {5, "107", false}, {6, "106", false},
      {KRVCrashUserException::kCategoryAll, "100", true},
  };
  ServiceUnderTest service;
  for (const Row& row : rows) {
    KRVCrashUserException e = KRVCrashUserException::exceptionWithCategory(row.category, "Reported");
    e.reason = "category " + std::to_string(row.category);
    // The crash module's queued job, as the handler makes it.
    std::shared_ptr<KRVCrashLogic> job = KRVCrashLogic::initWithExceptionModel(KRVCrashManager::exceptionUploadOf(e));
    job->setIsCrashed(true);
    ASSERT_TRUE(RunJob(job)) << row.category;
    EXPECT_FALSE(job->error()) << row.category << ": " << job->error()->description;
  }
  std::vector<Json::Value> requests = service.StopAndRead();
  ASSERT_EQ(requests.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Json::Value& request = requests[i];
    EXPECT_EQ(request["headers"]["cmd"], "631");
    EXPECT_EQ(request["problems"].size(), 0u) << request.toStyledString();
    // Each accepted upload removed what it sent: one report a request.
    ASSERT_EQ(request["report"]["list"].size(), 1u) << request.toStyledString();
    const Json::Value& report = request["report"]["list"][0];
    EXPECT_EQ(report["type"], rows[i].type) << rows[i].category;
    EXPECT_EQ(report["expMessage"], "category " + std::to_string(rows[i].category));
    EXPECT_EQ(AttachmentNames(report).count("crash.log"), rows[i].crash_log ? 1u : 0u)
        << rows[i].category << " " << report["attaches"].toStyledString();
  }
}

KRVExceptionUpload Freeze(int64_t time) {
  KRVExceptionUpload up;
  up.type = KRVCrashTypeBlockNormal;
  up.crashTime = time;
  up.expName = "NotSmoothFrameException";
  up.expuid = "freeze-" + std::to_string(time);
  return up;
}

std::vector<KRVExceptionUpload> StoredFreezes() {
  return KRVStoredCrashPackage(KRVDataManager::sharedManager(), KRVPersistenceBlock).list;
}

TEST(KRVBlockLogicService, FreezesAreKeptDuringTheRunAndSentTogetherByThePendingJob) {
  ServiceUnderTest service;
  for (int64_t t : {1, 2, 3}) {
    std::shared_ptr<KRVBlockLogic> job = KRVBlockLogic::initWithExceptionModel(Freeze(t));
    ASSERT_TRUE(RunJob(job));
    EXPECT_FALSE(job->error());
  }
  EXPECT_EQ(StoredFreezes().size(), 3u);
  EXPECT_EQ(KRVDataManager::sharedManager().fetchStringForKey(kKRVPersistentBlockExceptionUploadFileName),
            KRVDataManager::sharedManager().fileNameForPersitenceType(KRVPersistenceBlock));
  EXPECT_TRUE(KRVStoredCrashPackage(KRVDataManager::sharedManager()).list.empty()) << "not in the crash file";

  ASSERT_TRUE(RunJob(KRVBlockLogic::initWithExceptionModel(std::nullopt)));
  EXPECT_TRUE(test_support::AwaitCondition([] { return StoredFreezes().empty(); }));
  std::vector<Json::Value> requests = service.StopAndRead();
  // The three jobs with a report never posted: one request, all three in it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["cmd"], "631");
  const Json::Value& list = requests[0]["report"]["list"];
  ASSERT_EQ(list.size(), 3u);
  for (Json::ArrayIndex i = 0; i < 3; ++i) EXPECT_EQ(list[i]["expuid"], "freeze-" + std::to_string(i + 1));
}

TEST(KRVBlockLogicService, ThePendingJobSendsTheTwentyLatestFreezes) {
  ASSERT_TRUE(KRVRewriteStoredCrashPackage(
      KRVDataManager::sharedManager(),
      [](KRVExceptionUploadPackage package) {
        for (int64_t t = 25; t >= 1; --t) package.list.push_back(Freeze(t));
        return package;
      },
      nullptr, KRVPersistenceBlock));
  ServiceUnderTest service;
  ASSERT_TRUE(RunJob(KRVBlockLogic::initWithExceptionModel(std::nullopt)));
  std::vector<Json::Value> requests = service.StopAndRead();
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value& list = requests[0]["report"]["list"];
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["expuid"], "freeze-6");
  EXPECT_EQ(list[19]["expuid"], "freeze-25");
}

}  // namespace
}  // namespace kravik
