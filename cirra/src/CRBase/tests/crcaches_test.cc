// The zone cache (stored in the real settings suite under the test's
// $HOME), the game-information cache and the file manager on real folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "CRConfiguration.h"
#include "CRFileManager.h"
#include "CRLog.h"
#include "CRGameInfoCache.h"
#include "CRZoneCache.h"
#include "plist_io.h"
#include "test_support/child_process.h"
#include "test_support/forked_child.h"
#include "test_support/kept_file_shapes.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "user_defaults.h"

namespace {

using orbion_platform::plist::Date;
using orbion_platform::plist::Value;

constexpr double kNow = 1'800'000'000;

Value::Dictionary Record(double test_time, double config_time, std::optional<std::string> ssid,
                         std::optional<std::string> ip) {
  Value::Dictionary r{{"testResult", Value::Array{}},
                      {"testTime", Date::FromUnixSeconds(test_time)},
                      {"configModifyTime", config_time}};
  if (ssid) r["ssid"] = *ssid;
  if (ip) r["ipAddress"] = *ip;
  return r;
}

TEST(CRZoneCache, StaleRules) {
  const CRNetworkIdentity home_wifi{true, "home", "192.0.2.5"};
  struct Case {
    const char* what;
    std::optional<Value::Dictionary> record;
    double config_time;
    CRNetworkIdentity network;
    bool stale;
  };
  Value::Dictionary no_time = Record(kNow, 0, "home", "192.0.2.5");
  no_time.erase("testTime");
  Value::Dictionary time_as_number = no_time;
  time_as_number["testTime"] = kNow;
  const Case cases[] = {
      {"no record", std::nullopt, 0, home_wifi, true},
      {"same network, fresh", Record(kNow - 10, 0, "home", "192.0.2.5"), 0, home_wifi, false},
      {"config file changed", Record(kNow - 10, 0, "home", "192.0.2.5"), 1.5, home_wifi, true},
      {"config time kept", Record(kNow - 10, 1.5, "home", "192.0.2.5"), 1.5, home_wifi, false},
      {"no test time", no_time, 0, home_wifi, true},
      {"test time not a date", time_as_number, 0, home_wifi, true},
      {"exactly a day", Record(kNow - 86400, 0, "home", "192.0.2.5"), 0, home_wifi, false},
      {"a day and a second", Record(kNow - 86401, 0, "home", "192.0.2.5"), 0, home_wifi, true},
      {"test time in the future", Record(kNow + 1, 0, "home", "192.0.2.5"), 0, home_wifi, true},
      {"test time far in the future", Record(kNow + 86400 * 365, 0, "home", "192.0.2.5"), 0, home_wifi, true},
      {"Wi-Fi without a name", Record(kNow, 0, "home", "192.0.2.5"), 0, {true, std::nullopt, "192.0.2.5"}, true},
      {"same name, other address", Record(kNow, 0, "home", "192.0.2.5"), 0, {true, "home", "192.0.2.9"}, false},
      {"other name, same address", Record(kNow, 0, "home", "192.0.2.5"), 0, {true, "work", "192.0.2.5"}, false},
      {"other name, other address", Record(kNow, 0, "home", "192.0.2.5"), 0, {true, "work", "192.0.2.9"}, true},
      {"other name, no address", Record(kNow, 0, "home", "192.0.2.5"), 0, {true, "work", std::nullopt}, true},
      {"no Wi-Fi either time", Record(kNow, 0, std::nullopt, "192.0.2.5"), 0, {false, std::nullopt, std::nullopt},
       false},
      {"Wi-Fi gone, same address", Record(kNow, 0, "home", "192.0.2.5"), 0, {false, std::nullopt, "192.0.2.5"},
       false},
      {"Wi-Fi gone, other address", Record(kNow, 0, "home", "192.0.2.5"), 0, {false, std::nullopt, "192.0.2.6"},
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRZoneCache::IsStale(c.record, c.config_time, kNow, c.network), c.stale) << c.what;
  }
}

TEST(CRZoneCache, StoresHandsOutAndDropsResults) {
  double now = kNow;
  CRNetworkIdentity network{true, "home", "192.0.2.5"};
  CRZoneCache cache([&] { return network; }, [&] { return now; });
  auto& config = CRConfiguration::sharedInstance();

  EXPECT_EQ(cache.zoneId(), "");
  cache.speedTestEnd(Value::Array{Value::Dictionary{{"zoneId", 3}}, Value::Dictionary{{"rtt", 20}},
                                  Value::Dictionary{{"zoneId", "7"}}});
  auto stored = config.speedTestDict();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored->at("ssid").AsString(), "home");
  EXPECT_EQ(*stored->at("ipAddress").AsString(), "192.0.2.5");
  EXPECT_EQ(*stored->at("configModifyTime").AsReal(), 0.0);
  EXPECT_EQ(cache.zoneId(), "3,7");

  // A list with a backup entry, or an empty one, leaves the record alone.
  cache.speedTestEnd(Value::Array{Value::Dictionary{{"zoneId", 9}}, Value::Dictionary{{"backup", true}}});
  cache.speedTestEnd(Value::Array{});
  cache.speedTestEnd(std::nullopt);
  EXPECT_EQ(cache.zoneId(), "3,7");

  // The SDK configuration file appears after storing: stale, and removed.
  ASSERT_TRUE(orbion_platform::plist::WriteFile(CRConfiguration::SdkConfigPath(),
                                                Value(Value::Dictionary{{"setting", Value::Dictionary{}}}),
                                                orbion_platform::plist::Format::kXml));
  EXPECT_EQ(cache.zoneId(), "");
  EXPECT_FALSE(config.speedTestDict().has_value());

  // Stored with the file's time: valid until a day has passed.
  cache.speedTestEnd(Value::Array{Value::Dictionary{{"zoneId", 4}}});
  EXPECT_EQ(*config.speedTestDict()->at("configModifyTime").AsReal(), CRZoneCache::configModifiyTime());
  now += 86400;
  EXPECT_EQ(cache.zoneId(), "4");
  now += 1;
  EXPECT_EQ(cache.zoneId(), "");
  EXPECT_FALSE(config.speedTestDict().has_value());

  // The clock set back before the test time: stale.
  cache.speedTestEnd(Value::Array{Value::Dictionary{{"zoneId", 5}}});
  now -= 3600;
  EXPECT_EQ(cache.zoneId(), "");

  cache.speedTestEnd(Value::Array{Value::Dictionary{{"zoneId", 6}}});
  cache.clearZoneId();
  EXPECT_FALSE(config.speedTestDict().has_value());
}

// Results come from outside: a list the settings suite could not read back
// (nested past 256 levels) is not stored. The record stored before stays
// and is handed out, the other settings stay readable by every program,
// and the refusal is logged.
TEST(CRZoneCache, ResultsTheSuiteCannotHoldAreLoggedNotStored) {
  std::mutex mutex;
  std::vector<std::string> errors;
  CRLog::sharedInstance().setLogHandler([&](int32_t level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (level == CRLog::kErro) errors.push_back(message);
  });
  CRNetworkIdentity network{true, "home", "192.0.2.5"};
  CRZoneCache cache([&] { return network; }, [] { return kNow; });
  auto& config = CRConfiguration::sharedInstance();
  config.setCirraToken("token");
  cache.speedTestEnd(Value::Array{Value::Dictionary{{"zoneId", 3}}});
  ASSERT_EQ(cache.zoneId(), "3");

  Value deep = Value::Array{};
  for (int i = 0; i < 300; ++i) deep = Value::Array{std::move(deep)};
  cache.speedTestEnd(Value::Array{Value::Dictionary{{"zoneId", 9}, {"detail", std::move(deep)}}});
  EXPECT_EQ(cache.zoneId(), "3");
  auto fresh = orbion_platform::UserDefaults::Open(CRConfiguration::kSuiteName);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->StringForKey("cirraToken"), "token");
  ASSERT_TRUE(fresh->DictionaryForKey("speedTest"));
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& e : errors) {
      if (e.find("setting speedTest not stored") != std::string::npos && e.find("deeper than 256") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  CRLog::sharedInstance().setLogHandler(nullptr);
  config.setCirraToken(std::nullopt);
  cache.clearZoneId();
}

TEST(CRZoneCache, AddressIsAnIPv4Text) {
  auto ip = CRZoneCache::getIPAddress();
  ASSERT_TRUE(ip.has_value());  // at least the loopback's
  EXPECT_NE(ip->find('.'), std::string::npos);
}

TEST(CRGameInfoCache, PutGetRemoveAndSnapshot) {
  CRGameInfoCache cache;
  cache.putValue(Value(12), "last_game_id");
  cache.putValue(Value("debug"), "debug_info");
  auto snapshot = cache.allCache();
  cache.putValue(std::nullopt, "debug_info");
  cache.putValue(Value(13), "last_game_id");
  EXPECT_EQ(snapshot, (Value::Dictionary{{"last_game_id", 12}, {"debug_info", "debug"}}));
  EXPECT_FALSE(cache.getValueOfKey("debug_info").has_value());
  EXPECT_EQ(*cache.getValueOfKey("last_game_id")->AsInteger(), 13);
}

TEST(CRFileManager, IconsInTheGamesFolder) {
  test_support::TempDir documents;
  CRFileManager files(documents.path());
  EXPECT_TRUE(std::filesystem::is_directory(documents.File("Games")));
  EXPECT_EQ(files.getLogFolder(), documents.File("Logs"));
  EXPECT_TRUE(std::filesystem::is_directory(documents.File("Logs")));

  EXPECT_FALSE(files.readGameIconFileData("12", "2.1").has_value());
  EXPECT_TRUE(files.writeGameIconFileData("12", "2.1", {0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(test_support::ReadFile(documents.File("Games/12/icon/2.1.png")), "\x89PNG");
  EXPECT_TRUE(files.writeGameIconFileData("12", "2.1", {1}));
  EXPECT_EQ(files.readGameIconFileData("12", "2.1"), (std::vector<uint8_t>{1}));
  struct stat st;
  ASSERT_EQ(::stat(documents.File("Games/12/icon/2.1.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the icon is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(documents.File("Games/12/icon")),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(files.getGameFolderPathById("12"), documents.File("Games/12"));

  // What is no icon within its bound reads as none, never waited on nor
  // read without end; an icon past the bound is not written.
  const std::string icon = documents.File("Games/12/icon/3.0.png");
  for (auto shape : {test_support::KeptFileShape::kFifo, test_support::KeptFileShape::kDeviceLink,
                     test_support::KeptFileShape::kOversized}) {
    test_support::MakeKeptFileShape(shape, icon, CRFileManager::kMaxIconBytes);
    test_support::ForkedChild reader([&files] { return files.readGameIconFileData("12", "3.0") ? 1 : 0; });
    EXPECT_TRUE(test_support::ExitedWith(reader.Wait(std::chrono::seconds(60)), 0));
    EXPECT_FALSE(files.readGameIconFileData("12", "3.0").has_value());
  }
  EXPECT_FALSE(files.writeGameIconFileData("12", "4.0", std::vector<uint8_t>(CRFileManager::kMaxIconBytes + 1, 1)));
  EXPECT_TRUE(files.writeGameIconFileData("12", "4.0", std::vector<uint8_t>(CRFileManager::kMaxIconBytes, 1)));
  EXPECT_EQ(files.readGameIconFileData("12", "4.0")->size(), CRFileManager::kMaxIconBytes);
}

TEST(CRFileManager, UnsafeIdsAndVersionsAreRefused) {
  test_support::TempDir documents;
  CRFileManager files(documents.path());
  const std::string bad[] = {"", ".", "..", "a/b", "../../x", "/etc", std::string("a\0b", 3)};
  for (const auto& part : bad) {
    EXPECT_FALSE(CRFileManager::IsSafePathPart(part)) << part;
    EXPECT_EQ(files.getGameFolderPathById(part), "") << part;
    EXPECT_FALSE(files.writeGameIconFileData(part, "1.0", {1})) << part;
    EXPECT_FALSE(files.writeGameIconFileData("12", part, {1})) << part;
    EXPECT_FALSE(files.readGameIconFileData(part, "1.0").has_value()) << part;
    EXPECT_FALSE(files.readGameIconFileData("12", part).has_value()) << part;
  }
  // Nothing was written anywhere but the one game folder made for "12".
  for (const auto& entry : std::filesystem::recursive_directory_iterator(documents.path())) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  EXPECT_FALSE(std::filesystem::exists(documents.File("icon")));
  EXPECT_FALSE(std::filesystem::exists(documents.File("Games/icon")));
  for (const char* good : {"12", "2.1", "a..b", ".hidden", "name with space"}) {
    EXPECT_TRUE(CRFileManager::IsSafePathPart(good)) << good;
  }
}

}  // namespace
