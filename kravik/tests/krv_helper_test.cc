// Device, bundle and time facts.
#include "kravik/krv_helper.h"

#include <gtest/gtest.h>

#include <regex>

#include "kravik/krv_abstract_module.h"
#include "kravik/krv_data_manager.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace kravik {
namespace {
class CountingSubscriber : public KRVDataManagerKVOProtocol {
 public:
  void dataManagerNotifyValue(const std::optional<KRVValue>&, const std::string&) override { ++calls; }
  int calls = 0;
};
}  // namespace
}  // namespace kravik

namespace kravik {
namespace {

TEST(KRVHelper, TimeTextsAndTimestamps) {
  EXPECT_EQ(KRVHelper::fixedTimestampWith(1000, 250), 1250);
  EXPECT_EQ(KRVHelper::fixedTimestampWith(1000, std::nullopt), 1000);
  struct tm t {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 3;
  t.tm_hour = 4;
  t.tm_min = 5;
  t.tm_sec = 6;
  EXPECT_EQ(KRVHelper::formatFullTimeMs(t, 7, -(5 * 3600 + 30 * 60)), "2026-12-03 04:05:06.007 -0530");
  EXPECT_EQ(KRVHelper::formatFullTimeMs(t, 70, 8 * 3600), "2026-12-03 04:05:06.070 +0800");
  EXPECT_TRUE(std::regex_match(KRVHelper::getFullTimeMsStr(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4})")));
  EXPECT_GT(KRVHelper::currentTimeStamp(), 1700000000000);
}

TEST(KRVHelper, DigestsIdsAndComponentTexts) {
  EXPECT_EQ(KRVHelper::SHA1(""), "");
  EXPECT_EQ(KRVHelper::SHA1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(KRVHelper::fileSHA1("/nonexistent/file"));
  EXPECT_TRUE(std::regex_match(KRVHelper::generateUUID(), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  EXPECT_EQ(KRVHelper::componentInfos({{"a", "1"}}), "[a,1] ");
  EXPECT_EQ(KRVHelper::componentInfos({}), "");
  EXPECT_FALSE(KRVHelper::getParentProcessName().empty());
  EXPECT_FALSE(KRVHelper::isDebuggerAttached());
}

TEST(KRVDevice, FactsFromTheSystem) {
  KRVDevice& d = KRVDevice::currentDevice();
  EXPECT_FALSE(d.cpuArch().empty());
  EXPECT_FALSE(d.systemVersionCode().empty());
  EXPECT_EQ(KRVDevice::threePartVersion("12"), "12.0.0");
  EXPECT_EQ(KRVDevice::threePartVersion("11.7"), "11.7.0");
  EXPECT_NE(KRVDevice::totalDiskSpace(), "0");
  EXPECT_FALSE(KRVDevice::totalMemeory().empty());
  EXPECT_TRUE(KRVDevice::systemBootTime().has_value());
  std::optional<std::string> memory = d.getProcessMemoryInfo();
  ASSERT_TRUE(memory);
  EXPECT_NE(memory->find("resident memory bytes : "), std::string::npos);
  std::string print = KRVDevice::hardwareFingerPrint();
  EXPECT_EQ(print.size(), 43u);
  EXPECT_EQ(print.substr(0, 3), "v1_");
}

TEST(KRVBundle, VersionsAndTheExecutableImage) {
  struct {
    const char *customized, *short_version, *build, *full;
  } cases[] = {
      {"", "1.0.5", "289", "1.0.5.289"}, {"", "", "289", "289"}, {"", "1.0", "", "1.0"}, {"9.9", "1.0", "2", "9.9"},
      {"", "", "", ""},
  };
  for (auto c : cases) EXPECT_EQ(KRVBundle::fullVersionOf(c.customized, c.short_version, c.build), c.full);
  const uint8_t id[20] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(KRVBundle::uuidFromBuildId(id, 20), "DEADBEEF0102030405060708090A0B0C");
  EXPECT_EQ(KRVBundle::uuidFromBuildId(id, 2), "DEAD0000000000000000000000000000");
  KRVBundle& b = KRVBundle::currentBundle();
  EXPECT_TRUE(std::regex_match(b.executableUUID(), std::regex("[0-9A-F]{32}")));
  EXPECT_TRUE(std::regex_match(b.executableBaseAddress(), std::regex("0x[0-9a-f]{16}")));
  EXPECT_EQ(b.processName(), "kravik_runtime_test");
}

}  // namespace
}  // namespace kravik

namespace kravik {
namespace {

TEST(KRVDevice, TheDeviceIdIsMadeOnceAndKeptAcrossRuns) {
  test_support::TempDir dir;
  std::string ids[2];
  for (std::string& id : ids) {
    test_support::ChildProcess run({KRAVIK_TEST_PEER, "device-id"}, dir.File("id"));
    ASSERT_TRUE(test_support::ExitedWith(run.Wait(std::chrono::seconds(60)), 0));
    id = test_support::ReadFile(dir.File("id"));
  }
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\n")));
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(KRVDevice::currentDevice().deviceIdentifier() + "\n", ids[0]);
}

class Probe : public KRVAbstractModule {
 public:
  std::string moduleName() const override { return "KRVProbeModule"; }
};

TEST(KRVAbstractModule, TheJobMarkerIsWrittenOnceAndRemoved) {
  Probe module;
  KRVDataManager& store = KRVDataManager::sharedManager();
  auto counting = std::make_shared<CountingSubscriber>();
  store.addSubscriber(counting, module.jobMarkerKey());
  module.setJobFinished(false);
  module.setJobFinished(false);
  EXPECT_EQ(counting->calls, 1);
  std::optional<KRVValue> marker = store.fetchValueForKey(module.jobMarkerKey());
  ASSERT_TRUE(marker && marker->AsReal());
  EXPECT_TRUE(KRVAbstractModule::markerKeepsModuleOff(*marker->AsReal(), *marker->AsReal() + 3600));
  EXPECT_FALSE(KRVAbstractModule::markerKeepsModuleOff(*marker->AsReal(), *marker->AsReal() + 24 * 3600));
  module.setJobFinished(true);
  EXPECT_FALSE(store.fetchValueForKey(module.jobMarkerKey()));
  EXPECT_EQ(module.jobMarkerKey(), "kravik_runtime_test/KRVProbeModule");
  store.removeSubscriber(counting, std::nullopt);
}

}  // namespace
}  // namespace kravik
