// What users keep where a suite is, and what stands at a suite's other
// names: a suite the user keeps as a link into a folder of theirs, read
// through the link and written in what it leads to; a link that leads
// nowhere a suite reads, moved aside itself; something at the lock's or
// the temporary file's name, moved aside so that the write goes on; a
// suite the user may not read, left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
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

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Points the link at `path` to `target` in one step, as a dotfile manager
// does (a new link renamed over the old one).
void Repoint(const std::string& path, const std::string& target) {
  const std::string fresh = path + ".repointed";
  unlink(fresh.c_str());
  if (symlink(target.c_str(), fresh.c_str()) == 0) rename(fresh.c_str(), path.c_str());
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

// The user's link repointed while the program writes (a dotfile manager
// switching between the user's file and another file of theirs): a write
// lands in the file it read, or is not made at all. The other file is
// never written over (it is no suite, so one read through the link is
// damaged: the link itself is moved aside, never that file), and the
// user's link and values stand.
TEST(UserDefaultsFilesTest, AUsersLinkRepointedWhileWritingNeverTakesTheWriteElsewhere) {
  struct Case {
    const char* name;
    const char* other;  // the other file, under $HOME
  };
  const Case cases[] = {
      {"another file beside the user's", "dotfiles/.bashrc"},
      {"a file in another folder", "etc/passwd"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = std::getenv("HOME");
    const std::string mine = home + "/dotfiles";
    const std::string other = home + "/" + c.other;
    mkdir(mine.c_str(), 0755);
    mkdir((home + "/etc").c_str(), 0755);
    const std::string users = mine + "/orbion-" + std::to_string(n) + ".plist";
    WriteSuite(users, {{"cirraToken", "users-token"}});
    const std::string other_bytes = "root:x:0:0:root:/root:/bin/sh\n";
    ASSERT_TRUE(test_support::WriteFile(other, other_bytes));
    ASSERT_EQ(chmod(other.c_str(), 0644), 0);
    const struct stat other_before = StatOf(other);
    auto defaults = OpenSuite("com.brinmoor.flipped." + std::to_string(n++), KeptLinks::kFollowed);
    ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));
    ASSERT_EQ(symlink(users.c_str(), defaults->path().c_str()), 0);
    defaults->SetSyncDeferred(true);  // many writes: the disk is not what is tried

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
      for (bool to_other = true; !stop.load(); to_other = !to_other) {
        Repoint(defaults->path(), to_other ? other : users);
      }
      Repoint(defaults->path(), users);
    });
    int written = 0;
    for (int i = 0; i < 200; ++i) {
      std::string error;
      if (defaults->SetObject("n", Value(i), &error)) {
        ++written;
      } else {
        EXPECT_NE(error.find(defaults->path()), std::string::npos) << error;
      }
    }
    stop = true;
    flipper.join();
    defaults->SetSyncDeferred(false);

    EXPECT_EQ(test_support::ReadFile(other), other_bytes) << "after " << written << " writes of 200";
    const struct stat other_after = StatOf(other);
    EXPECT_EQ(other_after.st_ino, other_before.st_ino);
    EXPECT_EQ(other_after.st_mode, other_before.st_mode);
    EXPECT_EQ(DescribeWhatStandsAt(other + ".tmp"), "");
    EXPECT_EQ(LinkOf(defaults->path()), users) << "the user's link stands";
    std::string error;
    ASSERT_TRUE(defaults->SetObject("userId", Value("u-7"), &error)) << error;
    auto in_users = orbion_platform::plist::ReadFile(users, &error);
    ASSERT_TRUE(in_users) << error;
    EXPECT_EQ(*in_users->Find("cirraToken"), Value("users-token"));
    EXPECT_EQ(*in_users->Find("userId"), Value("u-7"));
    EXPECT_EQ(LinkOf(defaults->path()), users);
  }
}

// The user's file keeps its mode and owner when a write replaces it
// through the link (the owner where the writer may give it: root may); a
// file the write makes is 0600 and the writer's.
TEST(UserDefaultsFilesTest, TheUsersFileKeepsItsModeAndOwner) {
  struct Case {
    const char* name;
    bool made_before;
    mode_t mode;  // of the user's file before
    bool others;  // owned by another user before (as root only)
  };
  const Case cases[] = {
      {"a 0644 file", true, 0644, false},
      {"a 0640 file of another user", true, 0640, true},
      {"a file not made yet", false, 0600, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.others && geteuid() != 0) continue;
    const std::string mine = std::string(std::getenv("HOME")) + "/mode-" + std::to_string(n);
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    const std::string users = mine + "/orbion.plist";
    const uid_t owner = c.others ? test_support::UnprivilegedUid() : geteuid();
    if (c.made_before) {
      WriteSuite(users, {{"cirraToken", "users-token"}});
      ASSERT_EQ(chmod(users.c_str(), c.mode), 0);
      ASSERT_EQ(chown(users.c_str(), owner, owner), 0);
    }
    ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));
    auto defaults = OpenSuite("com.brinmoor.mode." + std::to_string(n++), KeptLinks::kFollowed);
    ASSERT_EQ(symlink(users.c_str(), defaults->path().c_str()), 0);
    std::string error;
    ASSERT_TRUE(defaults->SetObject("userId", Value("u-7"), &error)) << error;
    const struct stat after = StatOf(users);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, owner);
    if (c.made_before) {
      EXPECT_EQ(after.st_gid, owner);
    }
    EXPECT_EQ(LinkOf(defaults->path()), users);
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

// A regular file at the lock's or the temporary file's name that the user
// cannot open to write (root's, left by a run under sudo, or the user's
// own at 0400) would fail every write for good: it is moved aside, said
// in one line naming both names, and made again; the write is done.
// Tried as an unprivileged user (the suite runs as root, who opens any
// file), for a program's suite and a user's kept as a link (whose
// temporary file is beside the file the link leads to).
TEST(UserDefaultsFilesTest, AFileTheUserCannotOpenAtTheLockOrTemporaryNameIsMovedAside) {
  struct Case {
    std::string name;  // ".lock" or ".tmp"
    bool roots;        // root's 0644, else the user's own 0400
    KeptLinks links;
  };
  std::vector<Case> cases;
  for (const char* name : {".lock", ".tmp"}) {
    for (bool roots : {true, false}) {
      for (KeptLinks links : {KeptLinks::kRefused, KeptLinks::kFollowed}) cases.push_back({name, roots, links});
    }
  }
  const std::string home = std::getenv("HOME");
  const std::string mine = home + "/dotfiles";
  ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
  ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));
  // Made before the home is the user's (the user's own files) or after it
  // (root's).
  auto make = [&](bool roots) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::string suite = Preferences() + "/com.brinmoor.blocked." + std::to_string(i) + ".plist";
      const std::string target = c.links == KeptLinks::kFollowed ? mine + "/blocked-" + std::to_string(i) : suite;
      if (!roots) {
        WriteSuite(target, {{"openId", "o-1"}});
        if (target != suite) {
          ASSERT_EQ(symlink(target.c_str(), suite.c_str()), 0);
        }
      }
      if (c.roots != roots) continue;
      const std::string blocked = (c.name == ".lock" ? suite : target) + c.name;
      ASSERT_TRUE(test_support::WriteFile(blocked, "stale"));
      ASSERT_EQ(chmod(blocked.c_str(), roots ? 0644 : 0400), 0);
    }
  };
  make(false);
  const bool root = geteuid() == 0;  // else no one leaves root's files
  test_support::RunAsUnprivilegedUserAfter([&] { if (root) make(true); }, [&] {
    ASSERT_NE(geteuid(), 0u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      if (c.roots && !root) continue;
      SCOPED_TRACE(std::string(c.roots ? "root's " : "the user's own 0400 ") + c.name +
                   (c.links == KeptLinks::kFollowed ? " of a user's suite" : " of a program's suite"));
      const std::string suite = "com.brinmoor.blocked." + std::to_string(i);
      auto defaults = OpenSuite(suite, c.links);
      const std::string target =
          c.links == KeptLinks::kFollowed ? mine + "/blocked-" + std::to_string(i) : defaults->path();
      const std::string blocked = (c.name == ".lock" ? defaults->path() : target) + c.name;
      SaidLines said;
      std::string error;
      ASSERT_TRUE(defaults->SetObject("cirraToken", Value("token-7"), &error)) << error;
      EXPECT_EQ(OpenSuite(suite, c.links)->DictionaryRepresentation(),
                (Dict{{"openId", "o-1"}, {"cirraToken", "token-7"}}));
      const std::string aside = blocked + ".corrupt-1";
      EXPECT_EQ(test_support::ReadFile(aside), "stale");
      const std::vector<std::string> lines = said.lines();
      ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
      EXPECT_EQ(lines[0].rfind("WARN ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(blocked + ": "), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("moved aside to " + aside), std::string::npos) << lines[0];
      if (c.links == KeptLinks::kFollowed) {
        EXPECT_EQ(LinkOf(defaults->path()), target);
      }
      ASSERT_TRUE(defaults->SetObject("userId", Value("u-7"), &error)) << error;
      EXPECT_EQ(said.lines().size(), 1u);
    }
  });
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
