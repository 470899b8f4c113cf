// Configuration, debug switch, the thread-safe list, the weak box and the
// file-backed keychain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kravik/krv_config.h"
#include "kravik/krv_containers.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_keychain_utils.h"

namespace kravik {
namespace {

TEST(KRVConfig, DefaultsAndTheLevelMap) {
  KRVSDKConfig c = KRVSDKConfig::fromConfig(KravikConfig());
  EXPECT_TRUE(c.viewControllerTrackingEnable);
  EXPECT_TRUE(c.consolelogEnable);
  EXPECT_FALSE(c.monitorEnabled);
  EXPECT_FALSE(c.unexpectedTerminatingDetectionEnable);
  EXPECT_EQ(c.monitorTimeout, 3.0);
  EXPECT_EQ(c.crashAbortTimeout, 5u);
  // Level 0 gives 0, and levels 1 to 5 each give one bit, so 3 becomes 1 << 2 = 4. Higher levels
  // stay at 16, up to the largest value.
  struct {
    uint64_t level, severity;
  } map[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {9, 16}, {UINT64_MAX, 16}};
  for (auto m : map) EXPECT_EQ(convert(m.level), m.severity) << m.level;
  KravikConfig three;
  three.reportLogLevel = 3;
  EXPECT_EQ(KRVSDKConfig::fromConfig(three).customizedLogLevelReport, 4u);
}

// The switch and the service root are settings of the whole process, so the test puts both back
// for the tests that run after it. The first address check relies on the built-in root still being
// in place.
TEST(KRVConfig, DebugSwitchAndServiceAddresses) {
  EXPECT_FALSE(KRVConstants::isDebugLogEnabled());
  KRVConstants::enableDebugLog(true);
  EXPECT_TRUE(KRVConstants::isDebugLogEnabled());
  KRVConstants::enableDebugLog(false);
  EXPECT_EQ(KRVConstants::defaultTLSRequestUrl(), "https://crash.orbion.invalid/analytics/qsvsync");
  KRVConstants::setServiceRoot("http://127.0.0.1:8080/");
  // The root is given with a trailing slash, which must not be doubled in the address. The TLS
  // form below changes only the scheme and keeps the port.
  EXPECT_EQ(KRVConstants::defaultRequestUrl(), "http://127.0.0.1:8080/analytics/qsvsync");
  EXPECT_EQ(KRVConstants::defaultTLSRequestUrl(), "https://127.0.0.1:8080/analytics/qsvsync");
  KRVConstants::setServiceRoot(KRVConstants::kBuiltInServiceRoot);
}

TEST(KRVSafeMutableArray, RangesPositionsAndLookups) {
  struct Case {
    size_t count, location, length;
    std::vector<int> left_first;  // first elements left, in order
    // A range is cut to what the list holds: removing 5 from position 10 of 12 takes the last two
    // and leaves 10. A range that starts at the end, or has no length, removes nothing.
    size_t left;
  } cases[] = {
      {201, 0, 40, {40, 41}, 161},
      {12, 10, 5, {0, 1}, 10},
      {12, 12, 3, {0}, 12},
      {12, 3, 0, {0}, 12},
  };
  for (const Case& c : cases) {
    // The argument only reserves room; the list still starts empty, or the counts below would not
    // match.
    KRVSafeMutableArray<int> a(c.count);
    for (size_t i = 0; i < c.count; ++i) a.addObject(static_cast<int>(i));
    a.removeObjectsInRange(c.location, c.length);
    EXPECT_EQ(a.count(), c.left);
    for (size_t i = 0; i < c.left_first.size(); ++i) EXPECT_EQ(a.objectAtIndex(i), c.left_first[i]);
  }
  KRVSafeMutableArray<std::string> s;
  // A position past the end appends, so this works on an empty list as well; the next insertion at
  // 0 then goes in front.
  s.insertObject("b", 99);
  s.insertObject("a", 0);
  EXPECT_EQ(s.lastObject(), "b");
  EXPECT_EQ(s.firstObject(), "a");
  EXPECT_FALSE(s.objectAtIndex(2).has_value());
  EXPECT_EQ(s.indexOfObject("b"), 1u);
  EXPECT_EQ(s.indexOfObject("z"), KRVSafeMutableArray<std::string>::kNotFound);
  // Replacing or removing at a position past the end does nothing, as the count of two shows.
  s.replaceObjectAtIndex(7, "x");
  s.removeObjectAtIndex(7);
  EXPECT_EQ(s.count(), 2u);
  s.lock();  // the lock is recursive: operations nest inside it
  s.removeFirstObject();
  s.unlock();
  EXPECT_EQ(s.snapshot(), std::vector<std::string>{"b"});
}

TEST(KRVWeakValue, AnswersNothingOnceTheObjectIsGone) {
  auto object = std::make_shared<int>(5);
  auto box = KRVWeakValue<int>::valueWithWeakObject(object);
  EXPECT_EQ(*box.weakObject(), 5);
  // This was the only owner. The box does not keep the object alive, so it answers null from here
  // on.
  object.reset();
  EXPECT_EQ(box.weakObject(), nullptr);
}

// The steps build on one another in a single store, so their order matters. The first lookup needs
// a store without this item.
TEST(KRVKeychainUtils, StoresReadsUpdatesAndDeletes) {
  KRVError error;
  EXPECT_FALSE(KRVKeychainUtils::getPasswordForUsername("qsv.openuuid", "qsv.service", &error));
  // A missing password is an empty answer and not an error, so the code stays at 0.
  EXPECT_EQ(error.code, 0);
  ASSERT_TRUE(KRVKeychainUtils::storeUsername("qsv.openuuid", "p1", "qsv.service", false, &error));
  EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("qsv.openuuid", "qsv.service", nullptr), "p1");
  // The device's ids as the keychain keeps them.
  EXPECT_EQ(KRVDevice::deviceIDFromKeychain(), "p1");
  EXPECT_FALSE(KRVDevice::vDIDFromKeychain());
  ASSERT_TRUE(KRVKeychainUtils::storeUsername("qsv.vdid", "vd-1", "brinmoor.mobhub.analytics", false, nullptr));
  EXPECT_EQ(KRVDevice::vDIDFromKeychain(), "vd-1");
  struct stat st {};
  ASSERT_EQ(::stat(KRVKeychainUtils::storePath().c_str(), &st), 0);
  // The passwords are in a plain file, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without updating, or with the same password, nothing changes.
  EXPECT_TRUE(KRVKeychainUtils::storeUsername("qsv.openuuid", "p2", "qsv.service", false, nullptr));
  EXPECT_TRUE(KRVKeychainUtils::storeUsername("qsv.openuuid", "p1", "qsv.service", true, nullptr));
  EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("qsv.openuuid", "qsv.service", nullptr), "p1");
  EXPECT_TRUE(KRVKeychainUtils::storeUsername("qsv.openuuid", "p2", "qsv.service", true, nullptr));
  EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("qsv.openuuid", "qsv.service", nullptr), "p2");

  // Reset so that the code checked next can come only from the call being tested.
  error = KRVError();
  // An empty user name is refused with a code from the library's own error domain.
  EXPECT_FALSE(KRVKeychainUtils::storeUsername("", "p", "s", true, &error));
  EXPECT_EQ(error.code, 104);
  EXPECT_EQ(error.domain, "com.brinmoor.kravik.error");

  EXPECT_TRUE(KRVKeychainUtils::deleteItemForUsername("qsv.openuuid", "qsv.service", nullptr));
  // Deleting a missing item: true without an error out-parameter, the
  // status with one.
  EXPECT_TRUE(KRVKeychainUtils::deleteItemForUsername("qsv.openuuid", "qsv.service", nullptr));
  error = KRVError();
  EXPECT_FALSE(KRVKeychainUtils::deleteItemForUsername("qsv.openuuid", "qsv.service", &error));
  EXPECT_EQ(error.code, -25300);

  ASSERT_TRUE(KRVKeychainUtils::storeUsername("a", "1", "svc", false, nullptr));
  ASSERT_TRUE(KRVKeychainUtils::storeUsername("b", "2", "svc", false, nullptr));
  ASSERT_TRUE(KRVKeychainUtils::storeUsername("a", "3", "other", false, nullptr));
  // Purging goes by service: both items under svc are removed, while the same user name under the
  // other service keeps its password.
  EXPECT_TRUE(KRVKeychainUtils::purgeItemsForServiceName("svc", nullptr));
  EXPECT_FALSE(KRVKeychainUtils::getPasswordForUsername("b", "svc", nullptr));
  EXPECT_EQ(KRVKeychainUtils::getPasswordForUsername("a", "other", nullptr), "3");
}

}  // namespace
}  // namespace kravik
