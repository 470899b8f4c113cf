// The crash module in this process: the kept-reports rule, reported
// exceptions turned into stored reports, the protect timer and the
// once-per-process start. The report service is unreachable here
// (nothing listens), so what the jobs store stays in the store.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_logic.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_logic_manager.h"
#include "kravik/krv_user_exception.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

// Runs reported exceptions and crash jobs through the module inside the test process and checks
// what ends up in the store. StoreReported carries the main path: an exception becomes an upload
// record on a named thread, the manager queues it, and once the completion has fired the record is
// read back from the stored package. The managers and the store are shared by the whole process,
// so StoreReported, which expects exactly one stored report, needs a store with none left from
// before. Tests that start a job or the module use this fixture; the rule tests call the functions
// directly.
class CrashModuleTest : public ::testing::Test {
 protected:
  // The final 1 makes setenv replace a value already in the environment, so an inherited URL does
  // not stay in force.
  void SetUp() override { setenv("ORBION_CRASH_URL", "https://127.0.0.1:1", 1); }
};

// Sorting comes before cutting, and the cut takes from the old end: {5, 4, 3, 2, 1} kept to 2
// gives {4, 5}. A limit above the count drops nothing but still sorts, and equal times each take a
// place, so {2, 2, 1} kept to 2 gives {2, 2}.
TEST(CrashLogicRules, TheLatestReportsAreKeptOldestFirst) {
  struct Row {
    std::vector<int64_t> times;
    size_t keep;
    std::vector<int64_t> kept;
  } rows[] = {
      {{}, 20, {}},
      {{3, 1, 2}, 20, {1, 2, 3}},
      {{5, 4, 3, 2, 1}, 2, {4, 5}},
      {{2, 2, 1}, 2, {2, 2}},
  };
  for (const Row& row : rows) {
    std::vector<KRVExceptionUpload> list;
    for (int64_t t : row.times) {
      KRVExceptionUpload r;
      r.crashTime = t;
      list.push_back(r);
    }
    std::vector<int64_t> kept;
    for (const KRVExceptionUpload& r : KRVLatestExceptions(list, row.keep)) kept.push_back(r.crashTime);
    EXPECT_EQ(kept, row.kept) << row.times.size() << " kept to " << row.keep;
  }
}

// The three reports keep their default, equal times, so only their order in the list can decide.
// Keeping two drops "a" from the front; a sort that is not stable could drop another one.
TEST(CrashLogicRules, EqualTimesKeepTheirOrder) {
  std::vector<KRVExceptionUpload> list(3);
  list[0].expuid = "a";
  list[1].expuid = "b";
  list[2].expuid = "c";
  std::vector<KRVExceptionUpload> kept = KRVLatestExceptions(list, 2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].expuid, "b");
  EXPECT_EQ(kept[1].expuid, "c");
}

TEST(CrashLogicRules, AReportedExceptionsCategoryGivesItsType) {
  // Category 0 gets the same type as category 3, and the types do not follow the category's order:
  // 5 gives "107" but 6 gives "106".
  const std::map<uint64_t, std::string> rows = {
      {3, "102"}, {4, "104"}, {5, "107"}, {6, "106"}, {0, "102"}, {KRVCrashUserException::kCategoryAll, "100"}};
  for (const auto& [category, type] : rows) {
    KRVCrashUserException e = KRVCrashUserException::exceptionWithCategory(category, "E");
    EXPECT_EQ(KRVCrashManager::exceptionUploadOf(e).type, type) << category;
  }
}

// A reported exception through the module's queued job: the record and its
// attachments as stored.
std::map<std::string, std::string> AttachmentsOf(const KRVExceptionUpload& report) {
  std::map<std::string, std::string> out;
  if (!report.attaches) return out;
  // An attachment without data becomes an empty text, so use count() to tell a missing file from
  // an empty one.
  for (const KRVAttachment& a : *report.attaches) out[a.fileName] = a.data ? std::string(a.data->begin(), a.data->end()) : "";
  return out;
}

KRVExceptionUpload StoreReported(uint64_t category) {
  KRVCrashUserException e = KRVCrashUserException::exceptionWithCategory(category, "FatalCondition");
  e.reason = "the host gave up";
  e.userCallStack = std::vector<std::string>{"0 host_frame", "1 main"};
  e.extraInfo = std::map<std::string, std::string>{{"scene", "lobby"}};
  std::promise<bool> stored;
  // The record is built on this thread after it is named, because the report's crashThread is
  // later compared with that name.
  std::thread reporter([&] {
    pthread_setname_np(pthread_self(), "krv-reporter");
    KRVCrashManager::sharedManager().sendCrashReport(KRVCrashManager::exceptionUploadOf(e),
                                                     [&](bool ok) { stored.set_value(ok); });
  });
  // The join only ends the call that queues the job; the completion may come later, so the promise
  // it captures by reference must live until the wait below is over.
  reporter.join();
  std::future<bool> outcome = stored.get_future();
  EXPECT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(outcome.get());
  KRVExceptionUploadPackage package = KRVStoredCrashPackage(KRVDataManager::sharedManager());
  EXPECT_EQ(package.list.size(), 1u);
  // EXPECT_EQ does not leave the function, so an empty list has to be caught here before back() is
  // called on it.
  return package.list.empty() ? KRVExceptionUpload() : package.list.back();
}

TEST_F(CrashModuleTest, AReportedExceptionIsStoredWithoutACrashLog) {
  KRVExceptionUpload report = StoreReported(3);
  EXPECT_EQ(report.type, "102");
  EXPECT_EQ(report.expName, "FatalCondition");
  EXPECT_EQ(report.expMessage, "the host gave up");
  EXPECT_EQ(report.callStack, "0 host_frame\n1 main");
  EXPECT_EQ(report.crashThread, "krv-reporter");
  EXPECT_EQ(report.userid, "Unknown");
  ASSERT_TRUE(report.userMap);
  EXPECT_EQ(report.userMap->at("scene"), "lobby");
  ASSERT_TRUE(report.valueMap);
  // Only the presence of these keys is checked, not their values.
  for (const char* key : {"A5", "A1", "A2", "A23", "A36", "C04_SDK_INFO", "productIdentify"}) {
    EXPECT_EQ(report.valueMap->count(key), 1u) << key;
  }
  std::map<std::string, std::string> attached = AttachmentsOf(report);
  EXPECT_EQ(attached.count("crash.log"), 0u);
  EXPECT_EQ(attached.count("meminfo.txt"), 1u);
}

TEST_F(CrashModuleTest, ACrashTypedReportCarriesACrashLogWithoutAFaultAddress) {
  KRVExceptionUpload report = StoreReported(KRVCrashUserException::kCategoryAll);
  EXPECT_EQ(report.type, "100");
  // If the attachment is missing, operator[] yields an empty text and the searches below fail,
  // rather than an exception ending the test.
  std::string log = AttachmentsOf(report)["crash.log"];
  EXPECT_NE(log.find("Exception Type: FatalCondition the host gave up\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Exception Codes: fault addr: (null)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Last Exception :\n0 host_frame\n1 main\n------"), std::string::npos) << log;
  EXPECT_NE(log.find("Report Version: 11\n"), std::string::npos) << log;
}

// For a report the store has no room for: the job's record alone is sent,
// and the stored package is neither read into it nor changed.
TEST_F(CrashModuleTest, ASendOnlyJobCarriesItsRecordAloneAndKeepsNothing) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  // Two reports wait in the store beforehand, so the checks below would notice if the job took
  // them in or wrote over them.
  ASSERT_TRUE(KRVRewriteStoredCrashPackage(
      store,
      [](KRVExceptionUploadPackage package) {
        package.list.resize(2);
        package.list[0].expuid = "waiting-1";
        package.list[1].expuid = "waiting-2";
        return package;
      },
      nullptr));
  KRVExceptionUpload record;
  record.type = "100";
  record.expName = "SIGSEGV";
  record.expuid = "unkept";
  auto job = KRVCrashLogic::initWithExceptionModel(record);
  job->setIsCrashed(true);
  job->setSendsOnly(true);
  EXPECT_FALSE(job->shouldPersist());
  EXPECT_EQ(job->persistFileKey(), "");
  // A single entry in the model shows that the two waiting reports were not joined to the job's
  // own record.
  auto model = std::dynamic_pointer_cast<const KRVExceptionUploadPackage>(job->quorModel());
  ASSERT_TRUE(model);
  ASSERT_EQ(model->list.size(), 1u);
  EXPECT_EQ(model->list[0].expuid, "unkept");
  ASSERT_TRUE(KRVLogicManager::sharedManager().addLogic(job));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return job->isFinished(); }));
  EXPECT_TRUE(job->error());  // nobody listens
  // The store is read only after the job has finished with its error, so a failed send is shown to
  // leave both waiting reports in place.
  KRVExceptionUploadPackage kept = KRVStoredCrashPackage(store);
  ASSERT_EQ(kept.list.size(), 2u);
  EXPECT_EQ(kept.list[1].expuid, "waiting-2");
}

TEST(CrashLogicRules, AnExtensionJobKeepsItsOwnFileAndSendsOnlyWithoutARecord) {
  KRVExtensionLogic without(std::nullopt);
  // Even a default-constructed record counts as a record: having one is what turns shouldUpload()
  // off, whatever it contains.
  KRVExtensionLogic with(KRVExceptionUpload{});
  EXPECT_EQ(without.persistFileKey(), "com.brinmoor.kravik.extensionCrash");
  EXPECT_TRUE(without.shouldUpload());
  EXPECT_FALSE(with.shouldUpload());
  EXPECT_EQ(with.persistType(), 2);
}

TEST_F(CrashModuleTest, TheProtectTimerChecksAHundredTimesAndAStopKeepsTheHandlersOff) {
  KRVCrashManager& manager = KRVCrashManager::sharedManager();
  // A short period lets all the ticks pass quickly, and the long pending delay keeps the delayed
  // work out of the test's run. Both are set before the module starts.
  manager.setProtectPeriod(std::chrono::milliseconds(1));
  manager.setPendingDelay(std::chrono::hours(1));
  ASSERT_TRUE(manager.enableModule());
  EXPECT_TRUE(manager.isInstalled());
  EXPECT_TRUE(KRVCrashSignalHandler::sharedHandler().isInstalled());
  // Waiting for the timer to end makes the count final; stopping the module earlier could cut the
  // ticks short.
  manager.waitForProtectTimer();
  EXPECT_EQ(manager.checkerCount(), KRVCrashManager::kProtectTicks);

  ASSERT_TRUE(manager.disableModule());
  EXPECT_FALSE(KRVCrashSignalHandler::sharedHandler().isInstalled());
  // Started once per process: enabled again, the handlers stay removed.
  ASSERT_TRUE(manager.enableModule());
  // enableModule() returns true here as well, so its result does not tell whether the handlers are
  // in place; isInstalled() does.
  EXPECT_FALSE(manager.isInstalled());
  EXPECT_FALSE(KRVCrashSignalHandler::sharedHandler().isInstalled());
  // The count stays where the first run left it: enabling again adds no further checks.
  EXPECT_EQ(manager.checkerCount(), KRVCrashManager::kProtectTicks);
}

}  // namespace
}  // namespace kravik
