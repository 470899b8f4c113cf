// The per-game tips on real files: the cache's age decides the SDK fetch,
// the written cache is a property list another reader (plistutil) takes, a
// stale cache serves when the SDK gives nothing, each level of the tips is
// checked for its type, and a closed tip stays closed across runs (the
// settings of this test's own home folder).

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "CRConfiguration.h"
#include "Logic/Tips/CRGameTipsConfig.h"
#include "plist_io.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace {

using crgame::Dictionary;
using crgame::Value;

Dictionary TipsOf(int64_t version) {
  return Dictionary{{"version", Value(version)},
                    {"5", Value(Dictionary{{"en", Value(std::string("Tips for game 5"))},
                                           {"fr", Value(std::string("Astuces du jeu 5"))}})},
                    {"6", Value(Dictionary{{"de", Value(std::string("Tipps"))}})}};
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SetAge(const std::string& path, int64_t seconds) {
  const time_t when = static_cast<time_t>(NowSeconds() - seconds);
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

struct TipsRig {
  test_support::TempDir dir{"tips"};
  std::string path = dir.File("Caches/com.example.game/gametips");
  std::atomic<int> fetches{0};
  std::optional<Dictionary> sdkTips = TipsOf(3);
  std::vector<std::string> languages{"en-US"};
  std::deque<std::function<void()>> mainQueue;

  // Tests share the process's settings: none starts with closed tips.
  TipsRig() { CRConfiguration::sharedInstance().setShowTipsGameIdArray(std::nullopt); }

  CRGameTipsConfig::Environment environment() {
    CRGameTipsConfig::Environment env;
    env.gameTipsPath = path;
    env.now = NowSeconds;
    env.fetch = [this] {
      ++fetches;
      return sdkTips;
    };
    env.preferredLanguages = languages;
    env.runOnMain = [this](std::function<void()> block) { mainQueue.push_back(std::move(block)); };
    return env;
  }
  // A run of the program: the tips object made, its fetch finished and
  // what it queued for the main thread run.
  std::unique_ptr<CRGameTipsConfig> run() {
    auto config = std::make_unique<CRGameTipsConfig>(environment());
    config->waitForFetch();
    while (!mainQueue.empty()) {
      auto block = std::move(mainQueue.front());
      mainQueue.pop_front();
      block();
    }
    return config;
  }
};

TEST(GameTips, CacheAgeDecidesTheFetch) {
  struct Case {
    const char* name;
    std::optional<int64_t> ageSeconds;  // none: no file
    int fetches;
  };
  const Case cases[] = {
      {"no cache", std::nullopt, 1},
      {"23 hours old", 23 * 3600, 0},
      {"25 hours old", 25 * 3600, 1},
  };
  for (const auto& c : cases) {
    TipsRig rig;
    if (c.ageSeconds) {
      ASSERT_TRUE(rig.run());  // writes the cache
      rig.fetches = 0;
      SetAge(rig.path, *c.ageSeconds);
    }
    auto config = rig.run();
    EXPECT_EQ(rig.fetches, c.fetches) << c.name;
    EXPECT_EQ(config->getTipsConfig(5), "Tips for game 5") << c.name;
  }
}

TEST(GameTips, TheCacheIsAPropertyListOthersRead) {
  TipsRig rig;
  rig.run();
  struct stat st {};
  ASSERT_EQ(::stat(rig.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // plistutil turns the cache into its other format; read back, it holds
  // what the SDK gave.
  const std::string converted = rig.dir.File("converted.plist");
  test_support::ChildProcess plistutil({"/usr/bin/plistutil", "-i", rig.path, "-o", converted});
  ASSERT_TRUE(test_support::ExitedWith(plistutil.Wait(std::chrono::seconds(30)), 0));
  auto back = orbion_platform::plist::ReadFile(converted);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Value(TipsOf(3)));
}

TEST(GameTips, AStaleCacheServesWhenTheSdkHasNone) {
  TipsRig rig;
  rig.run();
  SetAge(rig.path, 3 * 86400);
  rig.sdkTips.reset();
  auto stale = rig.run();
  EXPECT_EQ(rig.fetches, 2);
  EXPECT_EQ(stale->getTipsConfig(5), "Tips for game 5");

  TipsRig empty;
  empty.sdkTips.reset();
  auto none = empty.run();
  EXPECT_FALSE(none->tipsDict().has_value());
  EXPECT_FALSE(none->checkNeedShowTips(5));
}

TEST(GameTips, LanguageAndTypesOfEachLevel) {
  struct Language {
    std::vector<std::string> preferred;
    const char* code;
  };
  const Language languages[] = {
      {{"fr-FR", "en"}, "fr"}, {{"zh-Hans-CN"}, "zh"}, {{"pt_BR"}, "pt"}, {{}, "en"}, {{""}, "en"}};
  for (const auto& l : languages) EXPECT_EQ(CRGameTipsConfig::SystemLanguage(l.preferred), l.code);

  Dictionary odd = TipsOf(3);
  odd["7"] = Value(std::string("not a dictionary"));
  odd["8"] = Value(Dictionary{{"fr", Value(int64_t{1})}, {"en", Value(std::string("english"))}});
  struct Text {
    int64_t game;
    const char* language;
    std::optional<std::string> text;
  };
  const Text texts[] = {
      {5, "fr", "Astuces du jeu 5"}, {5, "ja", "Tips for game 5"}, {6, "ja", std::nullopt},
      {7, "en", std::nullopt},       {8, "fr", "english"},         {9, "en", std::nullopt},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(CRGameTipsConfig::TipsText(odd, t.game, t.language), t.text) << t.game << " " << t.language;
  }

  // The version's integer value: 0 when it is missing, so tips without a
  // version still show (and close) as version 0.
  struct Version {
    std::optional<Value> version;
    std::string key;
  };
  const Version versions[] = {{Value(int64_t{3}), "5_3"},
                              {Value(4.0), "5_4"},
                              {Value(std::string("3")), "5_3"},
                              {std::nullopt, "5_0"}};
  for (const auto& v : versions) {
    Dictionary tips = TipsOf(0);
    if (v.version) {
      tips["version"] = *v.version;
    } else {
      tips.erase("version");
    }
    EXPECT_EQ(CRGameTipsConfig::VersionKey(tips, 5), v.key);
  }
}

TEST(GameTips, AClosedTipStaysClosedUntilANewVersion) {
  TipsRig rig;
  auto first = rig.run();
  EXPECT_TRUE(first->checkNeedShowTips(5));
  EXPECT_FALSE(first->checkNeedShowTips(9)) << "a game without tips never needs them";
  first->closeTips(5);
  first->closeTips(5);
  EXPECT_FALSE(first->checkNeedShowTips(5));

  auto second = rig.run();  // the next run, from the fresh cache
  EXPECT_EQ(rig.fetches, 1);
  EXPECT_FALSE(second->checkNeedShowTips(5));
  EXPECT_EQ(CRConfiguration::sharedInstance().showTipsGameIdArray(), (Value::Array{Value(std::string("5_3"))}));

  rig.sdkTips = TipsOf(4);
  SetAge(rig.path, 2 * 86400);
  auto third = rig.run();
  EXPECT_TRUE(third->checkNeedShowTips(5)) << "version 4 shows again";
}

TEST(GameTips, LoadedTipsAreAnnouncedOnTheMainQueue) {
  TipsRig rig;
  auto config = std::make_unique<CRGameTipsConfig>(rig.environment());
  int loaded = 0;
  config->setTipsLoadedHandler([&loaded] { ++loaded; });
  config->waitForFetch();
  EXPECT_FALSE(config->tipsDict().has_value()) << "taken in on the main thread only";
  ASSERT_EQ(rig.mainQueue.size(), 1u);
  rig.mainQueue.front()();
  EXPECT_EQ(loaded, 1);
  EXPECT_TRUE(config->checkNeedShowTips(5));
  // A block that runs after its object went does nothing.
  config->loadTipsConfig();
  config->waitForFetch();
  config.reset();
  ASSERT_EQ(rig.mainQueue.size(), 2u);
  rig.mainQueue.back()();
}

}  // namespace
