// The updater's pure rules: item choice, staged versions, addresses and names.

#include <gtest/gtest.h>

#include "update_rules.h"

namespace {

using namespace orbion_platform::updater;
using Dictionary = UpdateItem::Dictionary;

// Goes through FromDictionary, as a delegate's items do, and dereferences the result unchecked.
// Both arguments must therefore be non-empty: an empty version makes no item. A version the order
// cannot read, such as "1.9a", still makes one, which the choice tests below rely on.
UpdateItem Item(const std::string& version, const std::string& url = "https://h/x.tar.gz") {
  return *UpdateItem::FromDictionary(
      Dictionary{{kItemEnclosureKey, Dictionary{{kEnclosureURLKey, url}, {kEnclosureVersionKey, version}}}});
}

// The staged version must equal the offered one in version order, not in spelling: "9.9.0" passes
// for "9.9" because a missing number counts as 0. Being newer than the offer is no excuse, so
// "10.0" is refused too.
TEST(UpdateRules, AStagedBundleMustBeTheOfferedVersionAndNewer) {
  struct Case {
    const char* staged;
    const char* offered;
    const char* running;
    const char* refusal_part;  // "" when accepted
  };
  // Staged "3.0" with "9.9" offered and "3.0" running breaks two rules, and the mismatch with the
  // offer is the one reported. "1.9a" matches its offer letter for letter and is still refused,
  // since it cannot be ordered against the running version.
  const Case cases[] = {
      {"9.9", "9.9", "3.0", ""},
      {"9.9.0", "9.9", "3.0", ""},
      {"2.0", "9.9", "3.0", "not the offered 9.9"},
      {"3.0", "9.9", "3.0", "not the offered 9.9"},
      {"10.0", "9.9", "3.0", "not the offered 9.9"},
      {"3.0", "3.0", "3.0", "not newer than the running 3.0"},
      {"2.0", "2.0", "3.0", "not newer than the running 3.0"},
      {"", "9.9", "3.0", "has no version"},
      {"1.9a", "1.9a", "1.10", "cannot order the archive's bundle version \"1.9a\""},
      {"9.9-rc.1", "9.9-rc.1", "3.0", ""},
      {"3.0-rc.1", "3.0-rc.1", "3.0", "not newer than the running 3.0"},
  };
  for (const auto& c : cases) {
    const std::string refusal = StagedVersionRefusal(c.staged, c.offered, c.running);
    // Acceptance needs its own branch: find("") succeeds in any string, so a search for an empty
    // part would let every refusal pass.
    if (*c.refusal_part == '\0') {
      EXPECT_EQ(refusal, "") << c.staged;
    } else {
      EXPECT_NE(refusal.find(c.refusal_part), std::string::npos) << c.staged << ": " << refusal;
    }
  }
}

TEST(UpdateRules, TheNewestItemAboveTheRunningAndTheStagedVersion) {
  struct Case {
    const char* name;
    std::vector<const char*> offered;
    const char* running;
    // nullopt when nothing is staged; otherwise a second floor, which an offer must exceed as well
    // as the running version.
    std::optional<std::string> staged;
    const char* chosen;        // "" for none
    const char* refusal_part;  // "" when not refused
  };
  // "1.10" beats "1.9" because 10 and 9 compare as numbers, where text order would reverse them.
  // An unreadable offer refuses the whole list even beside a readable "2.0", but an unreadable
  // running version matters only once something is offered.
  const Case cases[] = {
      {"newest above the running", {"1.5", "2.0", "1.9"}, "1.0", std::nullopt, "2.0", ""},
      {"numbers as numbers", {"1.9", "1.10"}, "1.2", std::nullopt, "1.10", ""},
      {"nothing newer", {"1.5", "2.0", "1.9"}, "2.0", std::nullopt, "", ""},
      {"nothing offered", {}, "1.0", std::nullopt, "", ""},
      {"nothing offered, running unreadable", {}, "", std::nullopt, "", ""},
      {"a pre-release is below its release", {"1.2.3-rc1"}, "1.2.3", std::nullopt, "", ""},
      {"the release above its pre-release", {"1.2.3"}, "1.2.3-rc.1", std::nullopt, "1.2.3", ""},
      {"older than the staged one", {"2.5"}, "2.0", "3.0", "", ""},
      {"the staged one again", {"3.0"}, "2.0", "3.0", "", ""},
      {"newer than the staged one", {"2.5", "4.0"}, "2.0", "3.0", "4.0", ""},
      {"a suffix the order cannot read", {"1.9a"}, "1.10", std::nullopt, "", "offered version \"1.9a\""},
      {"one unreadable offer refuses all", {"2.0", "v3.0"}, "1.0", std::nullopt, "", "offered version \"v3.0\""},
      {"an empty running version", {"2.0"}, "", std::nullopt, "", "running version \"\""},
      {"an unreadable running version", {"2.0"}, "1.9a", std::nullopt, "", "running version \"1.9a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UpdateItem> items;
    for (const char* v : c.offered) items.push_back(Item(v));
    const ItemChoice choice = ChooseItem(items, c.running, c.staged);
    // "" can stand for no item because FromDictionary makes none with an empty version.
    EXPECT_EQ(choice.item ? choice.item->versionString() : "", c.chosen);
    if (*c.refusal_part == '\0') {
      EXPECT_EQ(choice.refusal, "");
    } else {
      EXPECT_NE(choice.refusal.find(c.refusal_part), std::string::npos) << choice.refusal;
      // Whichever version was unreadable, the refusal also shows the forms that can be read.
      EXPECT_NE(choice.refusal.find("as 1.10, 2.0.1 or 2.0.1-rc.1"), std::string::npos) << "says what a version is";
    }
  }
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
  // Dereferenced below without a check, so the complete dictionary must stay the first case.
  auto item = UpdateItem::FromDictionary(cases[0].d);
  EXPECT_EQ(item->fileURL(), "https://h/a");
  EXPECT_EQ(item->title(), "2.0");
  EXPECT_TRUE(item->showsReleaseFeatures());
  // Item sets no such key, so a missing one reads as false.
  EXPECT_FALSE(Item("1.0").showsReleaseFeatures());
}

TEST(UpdateRules, ADownloadsTimeFitsItsSize) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  struct Case {
    const char* name;
    double elapsed;
    // 0 when the server gave no length; the time allowed then grows with the bytes received.
    // 163840 bytes at 16384 a second add 10 s to the base of 300, so 310 s is still within the
    // limit and 311 s is past it.
    uint64_t announced;
    uint64_t received;
    bool past;
  };
  // 300 s, and a second for every 16 KiB.
  const Case cases[] = {
      {"nothing yet, within the base", 299, 0, 0, false},
      {"nothing yet, past the base", 301, 0, 0, true},
      {"1 GiB announced: about 18 hours", 300 + 65536 - 1, kGiB, 1000, false},
      {"1 GiB announced, past its time", 300 + 65536 + 1, kGiB, kGiB - 1, true},
      {"no length announced: what came so far", 310, 0, 16384 * 10, false},
      {"no length announced, too slow for what came", 311, 0, 16384 * 10, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPastSizeTimeLimit(c.elapsed, c.announced, c.received, 300, 16384), c.past) << c.name;
  // With base and rate both 0, no elapsed time is too long.
  EXPECT_FALSE(IsPastSizeTimeLimit(1e9, kGiB, 0, 0, 0)) << "no such limit";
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
  // The suffix belongs to the path, so it goes before the query; added at the end it would change
  // the value of t and still name the archive.
  EXPECT_EQ(SignatureURLOf("https://h/u/a.tar.gz?t=1"), "https://h/u/a.tar.gz.sig?t=1");
  // The trailing slash is dropped first, so the folder lands beside the bundle and not inside it.
  EXPECT_EQ(StagingFolderOf("/x/CloudPlugin/Cirra4Orbion.app/"), "/x/CloudPlugin/.Cirra4Orbion.app.update");
  EXPECT_EQ(ArchiveFileNameFor("2.0.1"), "update-2.0.1.tar.gz");
  // The leading dot and each slash become "_", which keeps the name a single path component; later
  // dots stay, as "2.0.1" needs them.
  EXPECT_EQ(ArchiveFileNameFor("../../x"), "update-_._.._x.tar.gz");
}

}  // namespace
