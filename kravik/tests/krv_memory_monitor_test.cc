// The memory sampler in this process: samples reach the store under the
// program's own key while it runs, the crash notification stops it for
// good (the notice of an earlier run's crash does not), the previous run's sample is kept as found before the first new
// one, and a sampler never enabled stores nothing.
#include <gtest/gtest.h>

#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_host.h"
#include "kravik/krv_memory_monitor_manager.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

TEST(KRVMemoryMonitor, SamplesUntilTheCrashNotificationAndKeepsThePreviousRunsSample) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  store.persistValue(KRVValue(std::string("the last run's sample")), KRVMemoryMonitorManager::storeKey());
  KRVMemoryMonitorManager& monitor = KRVMemoryMonitorManager::sharedManager();
  EXPECT_EQ(monitor.dumpMemoryInterval(), 400);
  monitor.setDumpMemoryInterval(10);
  ASSERT_TRUE(monitor.enableModule());
  EXPECT_TRUE(monitor.isEnabled());
  ASSERT_TRUE(test_support::AwaitCondition([&] { return monitor.sampleCount() >= 3; }));
  EXPECT_EQ(monitor.previousRunSample(), "the last run's sample");
  std::optional<std::string> stored = KRVMemoryMonitorManager::storedSample();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("resident memory bytes : "), std::string::npos) << *stored;

  // The crash of an earlier run, heard at this start, is not this run's.
  KRVCrashedNotice earlier;
  earlier.crashTimeMs = 1700000000000;
  earlier.name = "SIGSEGV";
  KRVNotificationCenter::defaultCenter().post(kKravikCrashedNotification, &earlier);
  EXPECT_TRUE(monitor.isSampling());
  const uint64_t before = monitor.sampleCount();
  ASSERT_TRUE(test_support::AwaitCondition([&] { return monitor.sampleCount() > before; }));

  KRVNotificationCenter::defaultCenter().post(kKravikCrashedNotification, nullptr);
  EXPECT_FALSE(monitor.isSampling());
  EXPECT_TRUE(monitor.isEnabled());  // still enabled, but taking no samples
  const uint64_t taken = monitor.sampleCount();
  stored = KRVMemoryMonitorManager::storedSample();
  // Enabling again does nothing to a module that is enabled: the sampler stays off.
  ASSERT_TRUE(monitor.enableModule());
  EXPECT_FALSE(monitor.isSampling());
  EXPECT_EQ(monitor.sampleCount(), taken);
  EXPECT_EQ(KRVMemoryMonitorManager::storedSample(), stored);

  ASSERT_TRUE(monitor.disableModule());
  EXPECT_FALSE(monitor.isEnabled());
}

TEST(KRVMemoryMonitor, DisablingStopsAndNeverEnabledStoresNothing) {
  KRVMemoryMonitorManager& monitor = KRVMemoryMonitorManager::sharedManager();
  EXPECT_EQ(KRVMemoryMonitorManager::storedSample(), std::nullopt);
  EXPECT_FALSE(monitor.isSampling());
  monitor.setDumpMemoryInterval(10);
  ASSERT_TRUE(monitor.enableModule());
  EXPECT_EQ(monitor.previousRunSample(), std::nullopt);
  ASSERT_TRUE(test_support::AwaitCondition([&] { return monitor.sampleCount() >= 1; }));
  ASSERT_TRUE(monitor.disableModule());
  EXPECT_FALSE(monitor.isSampling());
  ASSERT_TRUE(monitor.enableModule());  // enabled again: sampling again
  EXPECT_TRUE(monitor.isSampling());
  ASSERT_TRUE(monitor.disableModule());
}

}  // namespace
}  // namespace kravik
