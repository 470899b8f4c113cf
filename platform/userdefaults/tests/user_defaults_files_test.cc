// What users keep where a suite is, and what stands at a suite's other
// names: a suite the user keeps as a link into a folder of theirs, read
// through the link and written in what it leads to; a link that leads
// nowhere a suite reads, moved aside itself; something at the lock's or
// the temporary file's name, moved aside so that the write goes on; a
// suite the user may not read, left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kept_file.h"
#include "open_suite.h"
#include "plist_io.h"
#include "test_support/temp_dir.h"
#include "test_support/unprivileged_user.h"
#include "user_defaults.h"

namespace {

using orbion_platform::DescribeWhatStandsAt;
using orbion_platform::KeptLinks;
using orbion_platform::UserDefaults;
using orbion_platform::plist::Value;
using Dict = Value::Dictionary;
using user_defaults_test::OpenSuite;
using user_defaults_test::SaidLines;

std::string LinkOf(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

std::string Preferences() { return std::string(std::getenv("HOME")) + "/Library/Preferences"; }

void WriteSuite(const std::string& path, const Dict& values) {
  ASSERT_TRUE(orbion_platform::plist::WriteFile(path, Value(values), orbion_platform::plist::Format::kXml));
}

// The user's suite as a link into a folder of theirs: read through the
// link; a write replaces what the link leads to (0600, whole), so the link
// and the folder stay as the user made them, and every instance, this
// process's or another's, reads the new values through the link.
TEST(UserDefaultsFilesTest, AUsersSuiteIsReadThroughItsLinkAndWrittenInWhatItLeadsTo) {
  struct Case {
    const char* name;
    // Makes the link at `path` into the user's folder `mine`; gives the
    // file the writes must land in.
    std::function<std::string(const std::string& path, const std::string& mine)> make;
    bool holds_values;  // the user's values are there before
  };
  const Case cases[] = {
      {"a link to the user's file",
       [](const std::string& path, const std::string& mine) {
         symlink((mine + "/orbion.plist").c_str(), path.c_str());
         return mine + "/orbion.plist";
       },
       true},
      {"a relative link",
       [](const std::string& path, const std::string& mine) {
         symlink(("../../" + mine.substr(mine.rfind('/') + 1) + "/orbion.plist").c_str(), path.c_str());
         return mine + "/orbion.plist";
       },
       true},
      {"a link to a link to the user's file",
       [](const std::string& path, const std::string& mine) {
         symlink("orbion.plist", (mine + "/current").c_str());
         symlink((mine + "/current").c_str(), path.c_str());
         return mine + "/orbion.plist";
       },
       true},
      {"a link to a file not made yet",
       [](const std::string& path, const std::string& mine) {
         symlink((mine + "/later.plist").c_str(), path.c_str());
         return mine + "/later.plist";
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suite = "com.brinmoor.linked." + std::to_string(n++);
    const std::string mine = std::string(std::getenv("HOME")) + "/dotfiles-" + std::to_string(n);
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    WriteSuite(mine + "/orbion.plist", {{"cirraToken", "users-token"}, {"videoFps", 30}});
    ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));  // the folder
    auto defaults = OpenSuite(suite, KeptLinks::kFollowed);
    const std::string target = c.make(defaults->path(), mine);
    const std::string link = LinkOf(defaults->path());
    ASSERT_FALSE(link.empty());

    SaidLines said;
    if (c.holds_values) {
      EXPECT_EQ(defaults->StringForKey("cirraToken"), "users-token");
      EXPECT_EQ(defaults->IntegerForKey("videoFps"), 30);
    }
    ASSERT_TRUE(defaults->SetString("userId", "u-7"));
    auto other = OpenSuite(suite, KeptLinks::kFollowed);
    ASSERT_TRUE(other->SetInteger("videoFps", 60));

    EXPECT_EQ(LinkOf(defaults->path()), link) << "the link stands as the user made it";
    Dict expected{{"userId", "u-7"}, {"videoFps", 60}};
    if (c.holds_values) expected.emplace("cirraToken", "users-token");
    std::string error;
    auto in_target = orbion_platform::plist::ReadFile(target, &error);
    ASSERT_TRUE(in_target) << error;
    EXPECT_EQ(*in_target, Value(expected));
    EXPECT_EQ(defaults->DictionaryRepresentation(), expected) << "read again through the link";
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DescribeWhatStandsAt(defaults->path() + ".corrupt-1"), "");
    EXPECT_EQ(DescribeWhatStandsAt(target + ".tmp"), "");
    EXPECT_TRUE(said.lines().empty()) << testing::PrintToString(said.lines());

    // Deferred syncs flush the file written, through the link.
    defaults->SetSyncDeferred(true);
    ASSERT_TRUE(defaults->SetBool("deferred", true));
    EXPECT_TRUE(defaults->Synchronize(&error)) << error;
    defaults->SetSyncDeferred(false);
    EXPECT_EQ(LinkOf(defaults->path()), link);
  }
}

// A link that leads nowhere a suite reads (a FIFO, a device, a directory,
// a file that does not read, a loop, nothing in no folder) reads as an
// empty suite; the next write moves the link itself aside, never what it
// leads to, and writes the suite in its place.
TEST(UserDefaultsFilesTest, AUsersLinkThatLeadsNowhereASuiteReadsIsMovedAsideItself) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& mine)> make;  // the link's target
    bool said_on_reading;
  };
  const Case cases[] = {
      {"a link to a FIFO",
       [](const std::string& mine) {
         mkfifo((mine + "/fifo").c_str(), 0600);
         return mine + "/fifo";
       },
       true},
      {"a link to /dev/zero", [](const std::string&) { return std::string("/dev/zero"); }, true},
      {"a link to a directory", [](const std::string& mine) { return mine; }, true},
      {"a link to a file that does not read",
       [](const std::string& mine) {
         test_support::WriteFile(mine + "/damaged", "not a property list");
         return mine + "/damaged";
       },
       true},
      {"a link to a suite past its bound",
       [](const std::string& mine) {
         test_support::WriteFile(mine + "/big", std::string(UserDefaults::kMaxSuiteBytes + 1, ' '));
         return mine + "/big";
       },
       true},
      {"a link to itself", [](const std::string&) { return Preferences() + "/com.brinmoor.loop.plist"; }, true},
      {"a link to nothing in no folder", [](const std::string& mine) { return mine + "/gone/suite.plist"; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::string suite = c.name == std::string("a link to itself") ? "com.brinmoor.loop"
                                                                         : "com.brinmoor.nowhere." + std::to_string(n);
    const std::string mine = std::string(std::getenv("HOME")) + "/mine-" + std::to_string(n);
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));
    auto defaults = OpenSuite(suite, KeptLinks::kFollowed);
    const std::string target = c.make(mine);
    ASSERT_EQ(symlink(target.c_str(), defaults->path().c_str()), 0);
    const std::string what_before = DescribeWhatStandsAt(target);
    const std::string bytes_before = what_before == "a regular file" ? test_support::ReadFile(target) : "";

    SaidLines said;
    EXPECT_TRUE(defaults->DictionaryRepresentation().empty());
    EXPECT_EQ(said.lines().size(), c.said_on_reading ? 1u : 0u) << testing::PrintToString(said.lines());
    ASSERT_TRUE(defaults->SetInteger("n", 1));

    const std::string aside = defaults->path() + ".corrupt-1";
    EXPECT_EQ(DescribeWhatStandsAt(aside), "a symbolic link");
    EXPECT_EQ(LinkOf(aside), target);
    EXPECT_EQ(DescribeWhatStandsAt(defaults->path()), "a regular file");
    EXPECT_EQ(OpenSuite(suite, KeptLinks::kFollowed)->DictionaryRepresentation(), (Dict{{"n", 1}}));
    if (target.rfind("/dev/", 0) != 0 && target != defaults->path()) {
      EXPECT_EQ(DescribeWhatStandsAt(target), what_before);
      if (!bytes_before.empty()) {
        EXPECT_EQ(test_support::ReadFile(target), bytes_before);
      }
    }
    const std::vector<std::string> lines = said.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("WARN ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("moved aside to " + aside), std::string::npos) << lines.back();
  }
}

// Something that is no regular file at the lock's or the temporary file's
// name (no program makes one there) is moved aside, said in one line
// naming both names, and the write goes on: the sign-in is stored. A
// link there is never followed: what it leads to stays as it was.
TEST(UserDefaultsFilesTest, WhatStandsAtTheLockOrTemporaryNameIsMovedAsideAndTheWriteGoesOn) {
  struct Shape {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> make;
    const char* kind;
  };
  const Shape shapes[] = {
      {"a FIFO", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); }, "a FIFO"},
      {"a directory",
       [](const std::string& path, const std::string&) {
         mkdir(path.c_str(), 0700);
         test_support::WriteFile(path + "/inside", "x");
       },
       "a directory"},
      {"a link to /dev/zero", [](const std::string& path, const std::string&) { symlink("/dev/zero", path.c_str()); },
       "a symbolic link"},
      {"a link to a file elsewhere",
       [](const std::string& path, const std::string& elsewhere) {
         test_support::WriteFile(elsewhere, "someone's");
         symlink(elsewhere.c_str(), path.c_str());
       },
       "a symbolic link"},
  };
  int n = 0;
  for (const char* name : {".lock", ".tmp"}) {
    for (KeptLinks links : {KeptLinks::kRefused, KeptLinks::kFollowed}) {
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::string(shape.name) + " at " + name +
                     (links == KeptLinks::kFollowed ? " of a user's suite" : " of a program's suite"));
        const std::string suite = "com.brinmoor.names." + std::to_string(n++);
        auto defaults = OpenSuite(suite, links);
        ASSERT_TRUE(defaults->SetString("openId", "o-1"));
        const std::string path = defaults->path() + name;
        unlink(path.c_str());
        test_support::TempDir dir;
        shape.make(path, dir.File("elsewhere"));

        SaidLines said;
        std::string error;
        ASSERT_TRUE(defaults->SetObject("cirraToken", Value("token-7"), &error)) << error;
        EXPECT_EQ(OpenSuite(suite, links)->DictionaryRepresentation(),
                  (Dict{{"openId", "o-1"}, {"cirraToken", "token-7"}}));
        const std::string aside = path + ".corrupt-1";
        EXPECT_EQ(DescribeWhatStandsAt(aside), shape.kind);
        const std::vector<std::string> lines = said.lines();
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("WARN ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(path + ": "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("moved aside to " + aside), std::string::npos) << lines[0];
        if (std::string(shape.name) == "a link to a file elsewhere") {
          EXPECT_EQ(test_support::ReadFile(dir.File("elsewhere")), "someone's");
        }
        // The next write finds the names as the writer left them.
        ASSERT_TRUE(defaults->SetObject("userId", Value("u-7"), &error)) << error;
        EXPECT_EQ(said.lines().size(), 1u);
      }
    }
  }
}

// A suite the user may not read (tried as an unprivileged user: the suite
// runs as root, who reads any file) reads as empty, said once, and is left
// as it is: every write of it fails with the reason, nothing is moved
// aside, and the user's other suites are written as usual.
TEST(UserDefaultsFilesTest, ASuiteTheUserMayNotReadIsLeftAsItIs) {
  ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));
  const std::string path = Preferences() + "/com.brinmoor.unreadable.plist";
  WriteSuite(path, {{"cirraToken", "users-token"}});
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string bytes = test_support::ReadFile(path);
  for (KeptLinks links : {KeptLinks::kRefused, KeptLinks::kFollowed}) {
    test_support::RunAsUnprivilegedUser([links, path, bytes] {
      ASSERT_NE(geteuid(), 0u);
      SaidLines said;
      auto defaults = OpenSuite("com.brinmoor.unreadable", links);
      EXPECT_FALSE(defaults->ObjectForKey("cirraToken"));
      EXPECT_FALSE(defaults->ObjectForKey("cirraToken"));
      std::vector<std::string> lines = said.lines();
      ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
      EXPECT_EQ(lines[0].rfind("ERRO ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(path + ": Permission denied"), std::string::npos) << lines[0];
      std::string error;
      EXPECT_FALSE(defaults->SetObject("cirraToken", Value("token-7"), &error));
      EXPECT_NE(error.find(path + ": Permission denied"), std::string::npos) << error;
      EXPECT_EQ(DescribeWhatStandsAt(path + ".corrupt-1"), "");
      EXPECT_TRUE(OpenSuite("com.brinmoor.other", links)->SetObject("k", Value("v"), &error)) << error;
    });
    EXPECT_EQ(test_support::ReadFile(path), bytes);
  }
}

}  // namespace
