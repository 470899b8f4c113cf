// The updater's pure rules: version order, item choice, addresses and names.

#include <gtest/gtest.h>

#include "update_rules.h"

namespace {

using namespace orbion_platform::updater;
using Dictionary = UpdateItem::Dictionary;

UpdateItem Item(const std::string& version, const std::string& url = "https://h/x.tar.gz") {
  return *UpdateItem::FromDictionary(
      Dictionary{{kItemEnclosureKey, Dictionary{{kEnclosureURLKey, url}, {kEnclosureVersionKey, version}}}});
}

TEST(UpdateRules, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},       {"1.10", "1.9", 1},  {"2.0", "10.0", -1}, {"1.2.3", "1.2", 1},
      {"0.0.1", "0.0.1", 0},     {"1.2b", "1.2a", 1}, {"", "0", 0},        {"99999999999999999999.1", "1.1", 1},
      {"007", "7", 0},
  };
  for (const auto& c : cases) {
    const int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int back = CompareVersions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(UpdateRules, AStagedBundleMustBeTheOfferedVersionAndNewer) {
  struct Case {
    const char* staged;
    const char* offered;
    const char* running;
    const char* refusal_part;  // "" when accepted
  };
  const Case cases[] = {
      {"9.9", "9.9", "3.0", ""},
      {"9.9.0", "9.9", "3.0", ""},
      {"2.0", "9.9", "3.0", "not the offered 9.9"},
      {"3.0", "9.9", "3.0", "not the offered 9.9"},
      {"10.0", "9.9", "3.0", "not the offered 9.9"},
      {"3.0", "3.0", "3.0", "not newer than the running 3.0"},
      {"2.0", "2.0", "3.0", "not newer than the running 3.0"},
      {"", "9.9", "3.0", "has no version"},
  };
  for (const auto& c : cases) {
    const std::string refusal = StagedVersionRefusal(c.staged, c.offered, c.running);
    if (*c.refusal_part == '\0') {
      EXPECT_EQ(refusal, "") << c.staged;
    } else {
      EXPECT_NE(refusal.find(c.refusal_part), std::string::npos) << c.staged << ": " << refusal;
    }
  }
}

TEST(UpdateRules, TheNewestItemAboveTheRunningVersion) {
  const std::vector<UpdateItem> items = {Item("1.5"), Item("2.0"), Item("1.9")};
  EXPECT_EQ(NewestItemAbove(items, "1.0")->versionString(), "2.0");
  EXPECT_FALSE(NewestItemAbove(items, "2.0").has_value());
  EXPECT_FALSE(NewestItemAbove({}, "1.0").has_value());
}

TEST(UpdateRules, ItemsFromDictionaries) {
  struct Case {
    const char* name;
    Dictionary d;
    bool made;
  };
  const Case cases[] = {
      {"complete", Dictionary{{kItemTitleKey, "2.0"}, {kItemShowFeaturesKey, true},
                              {kItemEnclosureKey, Dictionary{{kEnclosureURLKey, "https://h/a"}, {kEnclosureVersionKey, "2.0"}}}},
       true},
      {"no enclosure", Dictionary{{kItemTitleKey, "2.0"}}, false},
      {"enclosure not a dictionary", Dictionary{{kItemEnclosureKey, "https://h/a"}}, false},
      {"no address", Dictionary{{kItemEnclosureKey, Dictionary{{kEnclosureVersionKey, "2.0"}}}}, false},
      {"empty version", Dictionary{{kItemEnclosureKey, Dictionary{{kEnclosureURLKey, "https://h/a"}, {kEnclosureVersionKey, ""}}}}, false},
  };
  for (const auto& c : cases) {
    auto item = UpdateItem::FromDictionary(c.d);
    EXPECT_EQ(item.has_value(), c.made) << c.name;
  }
  auto item = UpdateItem::FromDictionary(cases[0].d);
  EXPECT_EQ(item->fileURL(), "https://h/a");
  EXPECT_EQ(item->title(), "2.0");
  EXPECT_TRUE(item->showsReleaseFeatures());
  EXPECT_FALSE(Item("1.0").showsReleaseFeatures());
}

TEST(UpdateRules, AddressesAndNames) {
  struct Case {
    const char* url;
    bool secure;
  };
  const Case urls[] = {{"https://127.0.0.1:8443/a.tar.gz", true}, {"HTTPS://h/a", true}, {"http://h/a", false},
                       {"file:///etc/passwd", false},            {"https://", false},   {"https:///a", false},
                       {"https://h/a b", false},                 {"ftp://h/a", false}};
  for (const auto& c : urls) EXPECT_EQ(IsSecureDownloadURL(c.url), c.secure) << c.url;

  EXPECT_EQ(SignatureURLOf("https://h/u/a.tar.gz"), "https://h/u/a.tar.gz.sig");
  EXPECT_EQ(SignatureURLOf("https://h/u/a.tar.gz?t=1"), "https://h/u/a.tar.gz.sig?t=1");
  EXPECT_EQ(StagingFolderOf("/x/CloudPlugin/Cirra4Orbion.app/"), "/x/CloudPlugin/.Cirra4Orbion.app.update");
  EXPECT_EQ(ArchiveFileNameFor("2.0.1"), "update-2.0.1.tar.gz");
  EXPECT_EQ(ArchiveFileNameFor("../../x"), "update-_._.._x.tar.gz");
}

}  // namespace
