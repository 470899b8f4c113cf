/*
 * Checks a key-value store that keeps numbers and texts under two kinds of key and reads 0 or an
 * empty text where nothing was set. A value goes in through SetValue, comes back through the
 * getter for its kind, and lasts until Finalize. The log test works on the process-wide singleton;
 * the others build a store of their own.
 */
#include "common_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "singleton.h"
#include "test_support/log_capture.h"

namespace {

using orbion_mac::base::CommonInfo;
using orbion_mac::base::kCommonInfoLongGameId;
using orbion_mac::base::kCommonInfoLongZnlId;
using orbion_mac::base::kCommonInfoStringUin;
using orbion_mac::base::kCommonInfoStringZnlTicket;

TEST(CommonInfoTest, FreshStoreReadsAsUnset) {
  CommonInfo store;
  EXPECT_EQ(store.GetLongValue(kCommonInfoLongZnlId), 0u);
  EXPECT_EQ(store.GetLongValue(kCommonInfoLongGameId), 0u);
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringZnlTicket), "");
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringUin), "");
}

TEST(CommonInfoTest, LongAndStringKeysAreSeparateSpaces) {
  CommonInfo store;
  store.SetValue(kCommonInfoLongZnlId, 77);
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringZnlTicket), "");
  store.SetValue(kCommonInfoStringZnlTicket, "ticket");
  EXPECT_EQ(store.GetLongValue(kCommonInfoLongZnlId), 77u);
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringZnlTicket), "ticket");
  EXPECT_EQ(store.GetLongValue(kCommonInfoLongGameId), 0u);
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringUin), "");
}

TEST(CommonInfoTest, TextsReadBackByteForByte) {
  // The third text is given its length, 12, because it holds two zero bytes: building it from the
  // bare literal would stop at the first and keep four characters.
  const std::string cases[] = {
      "",
      "a",
      std::string("zero\0inside\0", 12),
      "\xff\xfe\x80 non-ASCII \xe4\xbd\xa0\xe5\xa5\xbd",
      std::string(200, 'x') + "longer than the key, which repeats",
      std::string(3, '\0'),
  };
  CommonInfo store;
  for (const std::string& text : cases) {
    store.SetValue(kCommonInfoStringZnlTicket, text);
    EXPECT_EQ(store.GetStringValue(kCommonInfoStringZnlTicket), text) << text.size();
  }
}

TEST(CommonInfoTest, SecondValueReplacesTheFirst) {
  CommonInfo store;
  store.SetValue(kCommonInfoLongGameId, 1);
  store.SetValue(kCommonInfoLongGameId, 2);
  store.SetValue(kCommonInfoStringUin, "first");
  store.SetValue(kCommonInfoStringUin, "second");
  EXPECT_EQ(store.GetLongValue(kCommonInfoLongGameId), 2u);
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringUin), "second");
}

TEST(CommonInfoTest, InitKeepsValuesReadableAndFinalizeForgetsThem) {
  CommonInfo store;
  store.SetValue(kCommonInfoStringUin, "12345");
  store.SetValue(kCommonInfoLongZnlId, 9);
  // Init comes after the values here, so it must not clear or reset what was stored before it.
  store.Init();
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringUin), "12345");

  store.Finalize();
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringUin), "");
  EXPECT_EQ(store.GetLongValue(kCommonInfoLongZnlId), 0u);

  // Finalize empties the store but does not close it: a later SetValue works as on a new one.
  store.SetValue(kCommonInfoStringUin, "again");
  EXPECT_EQ(store.GetStringValue(kCommonInfoStringUin), "again");
}

TEST(CommonInfoTest, SetValueLogsTheKeyNeverTheValue) {
  test_support::LogCapture log;
  CommonInfo& store = common::Singleton<CommonInfo>::GetInstance();
  store.SetValue(kCommonInfoStringUin, "secret-uin-value");
  store.SetValue(kCommonInfoLongGameId, 987650123);
  ASSERT_TRUE(log.Sync());
  // The text key is logged as 104 and the number key as 101, once each; the values must not show
  // up anywhere in the log.
  EXPECT_EQ(log.LinesWith("[CommonInfo::Pimpl]SetValue, key: 104").size(), 1u);
  EXPECT_EQ(log.LinesWith("[CommonInfo::Pimpl]SetValue, key: 101").size(), 1u);
  EXPECT_FALSE(log.Contains("secret-uin-value"));
  EXPECT_FALSE(log.Contains("987650123"));
}

TEST(CommonInfoTest, ConcurrentWritersAndReadersSeeWholeValues) {
  CommonInfo store;
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Threads with an odd and an even t write opposite texts at the same i. The two differ in
        // each of their 64 bytes, so a half-written value would equal neither.
        store.SetValue(kCommonInfoStringZnlTicket, (i + t) % 2 ? a : b);
        store.SetValue(kCommonInfoLongZnlId, static_cast<uint64_t>(i));
        std::string v = store.GetStringValue(kCommonInfoStringZnlTicket);
        EXPECT_TRUE(v == a || v == b);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
