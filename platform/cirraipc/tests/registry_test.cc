// The registry folder (with its fallback from a squatted one) and its
// entries: their text, their key, their lock, and the removal of those
// that ended processes left behind.

#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "cirraipc.h"
#include "registry.h"
#include "scoped_fd.h"
#include "test_support/child_process.h"
#include "test_support/forked_child.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace orbion_platform::cirraipc::internal {
namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

// A pid no process has: above the system's highest.
long AbsentPid() {
  long pid_max = 4194304;
  if (std::ifstream limit("/proc/sys/kernel/pid_max"); limit) limit >> pid_max;
  return pid_max + 1;
}

TEST(RegistryRules, EntryTextAndIdentifiers) {
  std::string key;
  for (int i = 0; i < 64; ++i) key += static_cast<char>(i * 37 + 5);
  const std::string hex = Hex(key);
  struct Text {
    std::string text;
    std::optional<int> port;
  };
  for (const Text& c : std::vector<Text>{
           {"127.0.0.1:4242\n" + hex + "\n", 4242},
           {"127.0.0.1:4242\n" + hex, 4242},
           {"127.0.0.1:65535\n" + hex + "\n", 65535},
           {"127.0.0.1:4242\n", std::nullopt},  // no key: nothing to present
           {"127.0.0.1:4242", std::nullopt},
           {"127.0.0.1:4242\n" + hex.substr(2) + "\n", std::nullopt},
           {"127.0.0.1:4242\n" + hex + "00\n", std::nullopt},
           {"127.0.0.1:4242\n" + hex.substr(1) + "g\n", std::nullopt},
           {"127.0.0.1:4242\n" + hex.substr(1) + "A\n", std::nullopt},
           {"127.0.0.1:4242\n" + hex + "\n\n", std::nullopt},
           {"127.0.0.1:0\n" + hex, std::nullopt},
           {"127.0.0.1:65536\n" + hex, std::nullopt},
           {"127.0.0.1:\n" + hex, std::nullopt},
           {"127.0.0.1:42x\n" + hex, std::nullopt},
           {"127.0.0.1:-1\n" + hex, std::nullopt},
           {"10.0.0.1:4242\n" + hex, std::nullopt},
           {"localhost:4242\n" + hex, std::nullopt},
           {"", std::nullopt},
       }) {
    auto entry = ParseRegistryText(c.text);
    EXPECT_EQ(entry ? std::optional<int>(entry->port) : std::nullopt, c.port) << c.text;
    if (entry) {
      EXPECT_EQ(entry->key, key);
    }
  }
  auto again = ParseRegistryText(RegistryText({5001, key}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->port, 5001);
  EXPECT_EQ(again->key, key);

  const std::string a = NewLinkKey(), b = NewLinkKey();
  EXPECT_EQ(a.size(), kLinkKeyBytes);
  EXPECT_NE(a, b);

  for (const char* good : {"cirraipc1", "cirraipc4194304", "cirraipc0"}) EXPECT_TRUE(ValidProtocolId(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "../x", ".tmp-cirraipc1"}) EXPECT_FALSE(ValidProtocolId(bad)) << bad;
  EXPECT_FALSE(ValidProtocolId(std::string(201, 'a')));
}

TEST(RegistryFolder, CreatedPrivateAndRefusedWhenUnsafe) {
  test_support::TempDir dir;
  std::string folder = dir.File("reg");
  std::string error;
  ASSERT_TRUE(EnsureRegistryFolder(folder, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(EnsureRegistryFolder(folder, &error)) << "an existing private folder is kept";

  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"group-readable", [](const std::string& p) { mkdir(p.c_str(), 0750); chmod(p.c_str(), 0750); },
            "open to other users"},
           {"world-writable", [](const std::string& p) { mkdir(p.c_str(), 0700); chmod(p.c_str(), 0703); },
            "open to other users"},
           {"a file", [](const std::string& p) { test_support::WriteFile(p, "x"); }, "not a folder"},
           {"a link to a private folder",
            [&](const std::string& p) { [[maybe_unused]] int r = symlink(folder.c_str(), p.c_str()); },
            "not a folder"},
       }) {
    std::string path = dir.File(std::string("case-") + c.name);
    c.make(path);
    error.clear();
    EXPECT_FALSE(EnsureRegistryFolder(path, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
  if (geteuid() == 0) {
    std::string theirs = dir.File("theirs");
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(EnsureRegistryFolder(theirs, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
  }
}

// Without XDG_RUNTIME_DIR the folder's name in the shared temporary folder
// can be taken by another user first: both ends then meet in a folder under
// the user's home instead.
TEST(RegistryFolder, ASquattedSharedFolderFallsBackToTheHome) {
  // Squatting as another user takes root, as the project's set-up does.
  ASSERT_EQ(geteuid(), 0u) << "run the tests as root (make test installs packages too)";
  const uid_t uid = geteuid();
  const std::string name = "cirraipc-" + std::to_string(uid);
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> squat;  // nothing: not squatted
    const char* note;
  };
  const Case cases[] = {
      {"free", nullptr, ""},
      {"another user's folder",
       [](const std::string& p, const std::string&) {
         mkdir(p.c_str(), 0777);
         chmod(p.c_str(), 0777);
         [[maybe_unused]] int r = chown(p.c_str(), 65534, 65534);
       },
       "belongs to another user"},
      {"a file", [](const std::string& p, const std::string&) { test_support::WriteFile(p, ""); }, "not a folder"},
      {"a link to another folder",
       [](const std::string& p, const std::string& elsewhere) {
         mkdir(elsewhere.c_str(), 0700);
         [[maybe_unused]] int r = symlink(elsewhere.c_str(), p.c_str());
       },
       "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp("cirraipc-tmp"), home("cirraipc-home");
    if (c.squat) c.squat(tmp.File(name), tmp.File("elsewhere"));
    std::string error;
    auto chosen = ResolveRegistryFolder(nullptr, home.path().c_str(), uid, tmp.path(), &error);
    ASSERT_TRUE(chosen) << error;
    const std::string expected = c.squat ? home.File(".cache/cirraipc") : tmp.File(name);
    EXPECT_EQ(chosen->folder, expected);
    EXPECT_NE(chosen->note.find(c.note), std::string::npos) << chosen->note;
    EXPECT_EQ(c.squat == nullptr, chosen->note.empty());
    struct stat st {};
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, uid);
    // The other end of the link comes to the same answer.
    auto again = ResolveRegistryFolder("", home.path().c_str(), uid, tmp.path(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->folder, expected);
  }

  // XDG_RUNTIME_DIR is the user's own: a bad folder there is refused, not
  // stepped around.
  test_support::TempDir run("cirraipc-run"), home("cirraipc-home");
  ASSERT_EQ(mkdir(run.File("cirraipc").c_str(), 0755), 0);
  chmod(run.File("cirraipc").c_str(), 0755);
  std::string error;
  EXPECT_FALSE(ResolveRegistryFolder(run.path().c_str(), home.path().c_str(), uid, "/nonexistent", &error));
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
  auto fine = ResolveRegistryFolder(home.path().c_str(), nullptr, uid, "/nonexistent", &error);
  ASSERT_TRUE(fine) << error;
  EXPECT_EQ(fine->folder, home.File("cirraipc"));
}

// A home whose folder for caches cannot hold the registry (here a file)
// does not stand in the way of the shared folder.
TEST(RegistryFolder, AHomeWithoutAFolderForCachesLeavesTheSharedFolderInUse) {
  test_support::TempDir tmp("cirraipc-tmp"), home("cirraipc-home");
  test_support::WriteFile(home.File(".cache"), "");
  std::string error;
  auto chosen = ResolveRegistryFolder(nullptr, home.path().c_str(), geteuid(), tmp.path(), &error);
  ASSERT_TRUE(chosen) << error;
  EXPECT_EQ(chosen->folder, tmp.File("cirraipc-" + std::to_string(geteuid())));
}

// Runs `body` in a child process that has become user 65534; true when the
// body held.
bool AsAnotherUser(const std::function<bool()>& body) {
  test_support::ForkedChild child([&] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 2;
    return body() ? 0 : 1;
  });
  return test_support::ExitedWith(child.Wait(), 0);
}

// The server fell back to the home because another user held the shared
// name; that user then gives the name up before the client starts. The
// client must still look where the server announced itself, not make the
// shared folder its own.
TEST(RegistryFolder, BothEndsStayInTheHomeOnceTheSharedNameWasTaken) {
  ASSERT_EQ(geteuid(), 0u) << "run the tests as root (make test installs packages too)";
  const uid_t uid = geteuid();
  test_support::TempDir tmp("cirraipc-tmp"), home("cirraipc-home");
  // Shared by every user, as /tmp is.
  ASSERT_EQ(chmod(tmp.path().c_str(), 01777), 0);
  const std::string shared = tmp.File("cirraipc-" + std::to_string(uid));
  const std::string private_folder = home.File(".cache/cirraipc");
  ASSERT_TRUE(AsAnotherUser([&] { return mkdir(shared.c_str(), 0700) == 0; }));

  std::string error;
  auto server_side = ResolveRegistryFolder(nullptr, home.path().c_str(), uid, tmp.path(), &error);
  ASSERT_TRUE(server_side) << error;
  EXPECT_EQ(server_side->folder, private_folder);
  const std::string key = NewLinkKey();
  ScopedFd entry = WriteRegistryEntry(server_side->folder, "cirraipc4194304", {40001, key}, &error);
  ASSERT_TRUE(entry.valid()) << error;

  ASSERT_TRUE(AsAnotherUser([&] { return rmdir(shared.c_str()) == 0; }));
  auto client_side = ResolveRegistryFolder(nullptr, home.path().c_str(), uid, tmp.path(), &error);
  ASSERT_TRUE(client_side) << error;
  EXPECT_EQ(client_side->folder, private_folder);
  EXPECT_NE(client_side->note.find("using " + private_folder), std::string::npos) << client_side->note;
  auto found = ReadRegistryEntry(client_side->folder, "cirraipc4194304", &error);
  ASSERT_TRUE(found) << error;
  EXPECT_EQ(found->port, 40001);
  EXPECT_NE(access(shared.c_str(), F_OK), 0) << "the shared name is left alone";

  // The folder in the home is the user's own: made unsafe, it is refused,
  // not stepped around.
  ASSERT_EQ(chmod(private_folder.c_str(), 0755), 0);
  EXPECT_FALSE(ResolveRegistryFolder(nullptr, home.path().c_str(), uid, tmp.path(), &error));
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
}

TEST(RegistryEntry, WrittenWholeLockedReadBackAndRemovedOnlyWhenStillOurs) {
  test_support::TempDir dir;
  std::string error;
  const std::string key = NewLinkKey();
  ScopedFd lock = WriteRegistryEntry(dir.path(), "cirraipc4194304", {40001, key}, &error);
  ASSERT_TRUE(lock.valid()) << error;
  std::string path = dir.File("cirraipc4194304");
  EXPECT_EQ(test_support::ReadFile(path), "127.0.0.1:40001\n" + Hex(key) + "\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto read = ReadRegistryEntry(dir.path(), "cirraipc4194304", &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->port, 40001);
  EXPECT_EQ(read->key, key);
  {
    ScopedFd other(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_NE(flock(other.get(), LOCK_EX | LOCK_NB), 0) << "the writer holds the entry's lock";
  }

  // A newer server replaced the entry: the old one's removal leaves it.
  ScopedFd newer = WriteRegistryEntry(dir.path(), "cirraipc4194304", {40002, key}, &error);
  ASSERT_TRUE(newer.valid()) << error;
  RemoveRegistryEntry(dir.path(), "cirraipc4194304", 40001);
  EXPECT_EQ(ReadRegistryEntry(dir.path(), "cirraipc4194304", &error)->port, 40002);
  RemoveRegistryEntry(dir.path(), "cirraipc4194304", 40002);
  EXPECT_FALSE(ReadRegistryEntry(dir.path(), "cirraipc4194304", &error));

  ASSERT_TRUE(test_support::WriteFile(dir.File("elsewhere"), "192.0.2.1:40001\n" + Hex(key) + "\n"));
  EXPECT_FALSE(ReadRegistryEntry(dir.path(), "elsewhere", &error));
  EXPECT_NE(error.find("no loopback address and key"), std::string::npos) << error;
  ASSERT_EQ(symlink(dir.File("x").c_str(), dir.File("linked").c_str()), 0);
  EXPECT_FALSE(ReadRegistryEntry(dir.path(), "linked", &error));
}

// A server killed before its stop (SIGTERM's default action, SIGKILL) leaves
// its entry; what is left by processes that are gone is removed, and
// nothing of a process that lives.
TEST(RegistryEntry, WhatEndedProcessesLeftIsRemoved) {
  test_support::TempDir dir;
  std::string error;
  const std::string key = NewLinkKey();
  std::vector<std::string> killed;
  for (int signal : {SIGTERM, SIGKILL}) {
    test_support::ForkedChild child([&] {
      std::string id = "cirraipc" + std::to_string(getpid());
      ScopedFd entry = WriteRegistryEntry(dir.path(), id, {40001, key}, nullptr);
      if (!entry.valid()) return 3;
      for (;;) pause();
    });
    const std::string id = "cirraipc" + std::to_string(child.pid());
    ASSERT_TRUE(test_support::AwaitCondition([&] { return access(dir.File(id).c_str(), F_OK) == 0; }));
    child.Kill(signal);
    child.Wait();
    EXPECT_EQ(access(dir.File(id).c_str(), F_OK), 0) << "left behind";
    killed.push_back(id);
  }
  const std::string absent = std::to_string(AbsentPid());
  const std::string mine = std::to_string(getpid());
  // A live server under the identifier of a process that is gone.
  ScopedFd serving = WriteRegistryEntry(dir.path(), "cirraipc" + absent + "0", {40002, key}, &error);
  ASSERT_TRUE(serving.valid()) << error;
  const std::vector<std::string> kept = {"cirraipc" + mine, "cirraipc" + absent + "0", "other" + absent,
                                         "cirraipc" + absent + "x", ".tmp-cirraipc1-" + mine};
  const std::vector<std::string> gone = {killed[0], killed[1], ".tmp-cirraipc1-" + absent};
  for (const std::string& name : {kept[0], kept[2], kept[3], kept[4], gone[2]}) {
    ASSERT_TRUE(test_support::WriteFile(dir.File(name), "127.0.0.1:1\n" + Hex(key) + "\n"));
  }

  std::vector<std::string> removed = RemoveDeadEntries(dir.path());
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = gone;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const std::string& name : gone) EXPECT_NE(access(dir.File(name).c_str(), F_OK), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(access(dir.File(name).c_str(), F_OK), 0) << name;
}

}  // namespace
}  // namespace orbion_platform::cirraipc::internal
