// Whatever stands where a kept file should be, opening it neither blocks
// nor reads it: only a regular file within its bound is used.
#include "kept_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support/forked_child.h"
#include "test_support/temp_dir.h"

namespace {

using orbion_platform::KeptFile;
using orbion_platform::KeptFileState;
using test_support::TempDir;

constexpr uint64_t kBound = 16;

// Shapes of what may stand at a kept file's path; each makes its shape at
// `path` and holds what must stay open while the case runs.
struct Shape {
  const char* name;
  std::function<void(const TempDir&, const std::string& path)> make;
  KeptFileState read_state;
  KeptFileState write_state;
  const char* reason;  // part of the refusal's reason
};

int g_unix_socket = -1;

const Shape kShapes[] = {
    {"nothing", [](const TempDir&, const std::string&) {}, KeptFileState::kMissing, KeptFileState::kOk, ""},
    {"a file within its bound",
     [](const TempDir&, const std::string& path) { test_support::WriteFile(path, std::string(kBound, 'x')); },
     KeptFileState::kOk, KeptFileState::kOk, ""},
    {"a file one byte past its bound",
     [](const TempDir&, const std::string& path) { test_support::WriteFile(path, std::string(kBound + 1, 'x')); },
     KeptFileState::kRefused, KeptFileState::kOk, "larger than 16 bytes"},
    {"a FIFO without a writer", [](const TempDir&, const std::string& path) { mkfifo(path.c_str(), 0600); },
     KeptFileState::kRefused, KeptFileState::kRefused, "(a FIFO)"},
    {"a directory", [](const TempDir&, const std::string& path) { mkdir(path.c_str(), 0700); },
     KeptFileState::kRefused, KeptFileState::kRefused, "(a directory)"},
    {"a link to /dev/zero", [](const TempDir&, const std::string& path) { symlink("/dev/zero", path.c_str()); },
     KeptFileState::kRefused, KeptFileState::kRefused, "(a symbolic link)"},
    {"a link to a regular file",
     [](const TempDir& dir, const std::string& path) {
       test_support::WriteFile(dir.File("target"), "kept");
       symlink(dir.File("target").c_str(), path.c_str());
     },
     KeptFileState::kRefused, KeptFileState::kRefused, "(a symbolic link)"},
    {"a socket",
     [](const TempDir&, const std::string& path) {
       g_unix_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       path.copy(address.sun_path, sizeof address.sun_path - 1);
       bind(g_unix_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
     },
     KeptFileState::kRefused, KeptFileState::kRefused, "(a socket)"},
};

// Runs `body` in a copy of this process, so that an open that waits fails
// the case after a deadline instead of hanging the test.
int InChild(const std::function<int()>& body) {
  test_support::ForkedChild child(body);
  const int status = child.Wait(std::chrono::seconds(60));
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KeptFileTest, OnlyARegularFileWithinItsBoundIsRead) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const std::string path = dir.File("suite.plist");
    shape.make(dir, path);
    std::string bytes = "stale";
    std::string reason;
    ASSERT_EQ(InChild([&] { return static_cast<int>(orbion_platform::ReadKeptFile(path, kBound, &bytes, &reason)); }),
              static_cast<int>(shape.read_state));
    const KeptFileState state = orbion_platform::ReadKeptFile(path, kBound, &bytes, &reason);
    EXPECT_EQ(state, shape.read_state);
    std::vector<uint8_t> buffer = {1};
    EXPECT_EQ(orbion_platform::ReadKeptFile(path, kBound, &buffer), shape.read_state);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes);
    if (state == KeptFileState::kOk) {
      EXPECT_EQ(bytes, std::string(kBound, 'x'));
    } else {
      EXPECT_TRUE(bytes.empty());
      EXPECT_NE(reason.find(path), std::string::npos) << reason;
      EXPECT_NE(reason.find(shape.reason), std::string::npos) << reason;
    }
    if (g_unix_socket >= 0) close(std::exchange(g_unix_socket, -1));
  }
}

TEST(KeptFileTest, OnlyARegularFileIsOpenedToWriteAndWhatIsRefusedStaysAsItWas) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const std::string path = dir.File("console.log");
    shape.make(dir, path);
    const std::string before = orbion_platform::DescribeWhatStandsAt(path);
    ASSERT_EQ(InChild([&] {
                return static_cast<int>(orbion_platform::OpenKeptFileForWriting(path, O_WRONLY | O_CREAT | O_APPEND).state);
              }),
              static_cast<int>(shape.write_state));
    KeptFile file = orbion_platform::OpenKeptFileForWriting(path, O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(file.state, shape.write_state);
    if (file.ok()) {
      ASSERT_EQ(write(file.fd.get(), "new", 3), 3);
      file.fd.Reset();
      EXPECT_EQ(test_support::ReadFile(path), "new");
    } else {
      EXPECT_FALSE(file.fd.valid());
      EXPECT_NE(file.reason.find(shape.reason), std::string::npos) << file.reason;
      EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path), before);
    }
    if (std::string(shape.name) == "a link to a regular file") {
      EXPECT_EQ(test_support::ReadFile(dir.File("target")), "kept");
    }
    if (g_unix_socket >= 0) close(std::exchange(g_unix_socket, -1));
  }
}

// A FIFO that has a reader opens to write at once: the check after the
// open refuses it all the same.
TEST(KeptFileTest, AFifoWithAReaderIsRefusedToWrite) {
  TempDir dir;
  const std::string path = dir.File("console.log");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  orbion_platform::ScopedFd reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  KeptFile file = orbion_platform::OpenKeptFileForWriting(path, O_WRONLY | O_CREAT | O_APPEND);
  EXPECT_EQ(file.state, KeptFileState::kRefused);
  EXPECT_NE(file.reason.find("(a FIFO)"), std::string::npos) << file.reason;
}

// A file begun or appended to (a log) takes the place of what is no
// regular file there, which is moved aside and named; a regular file is
// opened as it is.
TEST(KeptFileTest, AFileToAppendToTakesThePlaceOfWhatIsNoRegularFile) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const std::string path = dir.File("app.log");
    shape.make(dir, path);
    const std::string before = orbion_platform::DescribeWhatStandsAt(path);
    std::string note = "stale";
    KeptFile file = orbion_platform::OpenKeptFileForWritingMovingAside(path, O_WRONLY | O_CREAT | O_APPEND, 0600, &note);
    ASSERT_TRUE(file.ok()) << file.reason;
    ASSERT_EQ(write(file.fd.get(), "new", 3), 3);
    file.fd.Reset();
    if (shape.write_state == KeptFileState::kOk) {
      EXPECT_TRUE(note.empty()) << note;
      EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1").empty());
    } else {
      EXPECT_NE(note.find(path + ": not a regular file " + shape.reason + "; moved aside to " + path + ".corrupt-1"),
                std::string::npos)
          << note;
      EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1"), before);
      EXPECT_EQ(test_support::ReadFile(path), "new");
    }
    if (g_unix_socket >= 0) close(std::exchange(g_unix_socket, -1));
  }
}

TEST(KeptFileTest, AFileThatGrewPastItsBoundAfterTheCheckIsRefused) {
  TempDir dir;
  const std::string path = dir.File("store");
  ASSERT_TRUE(test_support::WriteFile(path, std::string(kBound, 'x')));
  KeptFile file = orbion_platform::OpenKeptFileForReading(path, kBound);
  ASSERT_TRUE(file.ok()) << file.reason;
  {
    orbion_platform::ScopedFd append(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_EQ(write(append.get(), "yy", 2), 2);
  }
  std::string bytes;
  std::string reason;
  EXPECT_EQ(orbion_platform::ReadKeptFile(file, path, kBound, &bytes, &reason), KeptFileState::kRefused);
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(reason.find("larger than 16 bytes"), std::string::npos) << reason;
}

TEST(KeptFileTest, WhatIsMovedAsideNeverReplacesAnEarlierOneAndOnlyTheNewestStay) {
  TempDir dir;
  const std::string path = dir.File("suite.plist");
  std::string reason;
  EXPECT_FALSE(orbion_platform::MoveKeptFileAside(path, &reason));
  EXPECT_TRUE(reason.empty()) << "nothing there is no failure: " << reason;

  // Each shape moved aside in turn: a file, a FIFO, a directory with
  // content, a link (moved, never followed), and files again.
  ASSERT_TRUE(test_support::WriteFile(dir.File("target"), "kept"));
  const std::vector<std::function<void()>> makers = {
      [&] { test_support::WriteFile(path, "first"); },
      [&] { mkfifo(path.c_str(), 0600); },
      [&] {
        mkdir(path.c_str(), 0700);
        test_support::WriteFile(path + "/inside", "x");
      },
      [&] { symlink(dir.File("target").c_str(), path.c_str()); },
      [&] { test_support::WriteFile(path, "fifth"); },
  };
  for (std::size_t i = 0; i < makers.size(); ++i) {
    makers[i]();
    auto moved = orbion_platform::MoveKeptFileAside(path, &reason);
    ASSERT_TRUE(moved) << reason;
    EXPECT_EQ(*moved, path + ".corrupt-" + std::to_string(i + 1));
    EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(path).empty());
  }
  // The oldest file went; what the programs cannot tell is theirs to
  // remove (a FIFO, a directory with what it holds) stays.
  EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1").empty());
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-2"), "a FIFO");
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-3"), "a directory");
  EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-4"), "a symbolic link");
  EXPECT_EQ(test_support::ReadFile(path + ".corrupt-5"), "fifth");
  EXPECT_EQ(test_support::ReadFile(dir.File("target")), "kept");

  // A name another program took is never replaced: the next one is used.
  ASSERT_TRUE(test_support::WriteFile(path + ".corrupt-6", "another program's"));
  ASSERT_TRUE(test_support::WriteFile(path, "sixth"));
  auto moved = orbion_platform::MoveKeptFileAside(path, &reason);
  ASSERT_TRUE(moved) << reason;
  EXPECT_EQ(*moved, path + ".corrupt-7");
  EXPECT_EQ(test_support::ReadFile(path + ".corrupt-6"), "another program's");
  // The link went (never what it led to); the directory still holds all it
  // held.
  EXPECT_TRUE(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-4").empty());
  EXPECT_EQ(test_support::ReadFile(dir.File("target")), "kept");
  EXPECT_EQ(test_support::ReadFile(path + ".corrupt-3/inside"), "x");

  // The line its caller logs names both names; nothing stood there, none.
  EXPECT_FALSE(orbion_platform::MoveKeptFileAsideWithLine(path, "gone"));
  ASSERT_TRUE(test_support::WriteFile(path, "eighth"));
  bool was_moved = false;
  EXPECT_EQ(orbion_platform::MoveKeptFileAsideWithLine(path, "damaged", &was_moved),
            "damaged; moved aside to " + path + ".corrupt-8");
  EXPECT_TRUE(was_moved);

  // Unless it is a regular file: a file stays, a FIFO goes.
  ASSERT_TRUE(test_support::WriteFile(path, "ninth"));
  EXPECT_FALSE(orbion_platform::MoveKeptFileAsideUnlessRegular(path));
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(orbion_platform::MoveKeptFileAsideUnlessRegular(path),
            path + ": not a regular file (a FIFO); moved aside to " + path + ".corrupt-9");
}

// A user's own file may be a link: read through it when it leads to a
// regular file (through any number of links), refused when it leads to
// anything else, missing when it leads to nothing. Without following, any
// link is refused, as at every other kept file.
TEST(KeptFileTest, AUsersOwnFileIsReadThroughALinkToARegularFile) {
  using orbion_platform::KeptLinks;
  struct Case {
    const char* name;
    std::function<void(const TempDir&, const std::string& path)> make;
    KeptFileState followed;
    const char* reason;  // part of the refusal's reason, following
  };
  const Case cases[] = {
      {"a link to a regular file",
       [](const TempDir& dir, const std::string& path) { symlink(dir.File("mine/suite").c_str(), path.c_str()); },
       KeptFileState::kOk, ""},
      {"a relative link to a regular file",
       [](const TempDir&, const std::string& path) { symlink("mine/suite", path.c_str()); }, KeptFileState::kOk,
       ""},
      {"a link to a link to a regular file",
       [](const TempDir& dir, const std::string& path) {
         symlink("suite", dir.File("mine/again").c_str());
         symlink(dir.File("mine/again").c_str(), path.c_str());
       },
       KeptFileState::kOk, ""},
      {"a link to /dev/zero", [](const TempDir&, const std::string& path) { symlink("/dev/zero", path.c_str()); },
       KeptFileState::kRefused, "(a link to a character device)"},
      {"a link to a FIFO",
       [](const TempDir& dir, const std::string& path) {
         mkfifo(dir.File("mine/fifo").c_str(), 0600);
         symlink(dir.File("mine/fifo").c_str(), path.c_str());
       },
       KeptFileState::kRefused, "(a link to a FIFO)"},
      {"a link to a directory",
       [](const TempDir& dir, const std::string& path) { symlink(dir.File("mine").c_str(), path.c_str()); },
       KeptFileState::kRefused, "(a link to a directory)"},
      {"a link to a file past its bound",
       [](const TempDir& dir, const std::string& path) {
         test_support::WriteFile(dir.File("mine/big"), std::string(kBound + 1, 'x'));
         symlink(dir.File("mine/big").c_str(), path.c_str());
       },
       KeptFileState::kRefused, "larger than 16 bytes"},
      {"a loop of links", [](const TempDir&, const std::string& path) { symlink(path.c_str(), path.c_str()); },
       KeptFileState::kRefused, "(a link that leads nowhere"},
      {"a link to nothing",
       [](const TempDir& dir, const std::string& path) { symlink(dir.File("mine/none").c_str(), path.c_str()); },
       KeptFileState::kMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("mine").c_str(), 0700), 0);
    ASSERT_TRUE(test_support::WriteFile(dir.File("mine/suite"), "values"));
    const std::string path = dir.File("suite.plist");
    c.make(dir, path);
    ASSERT_EQ(InChild([&] {
                return static_cast<int>(orbion_platform::OpenKeptFileForReading(path, kBound, KeptLinks::kFollowed).state);
              }),
              static_cast<int>(c.followed));
    KeptFile file = orbion_platform::OpenKeptFileForReading(path, kBound, KeptLinks::kFollowed);
    EXPECT_EQ(file.state, c.followed);
    std::string bytes;
    if (file.ok()) {
      EXPECT_EQ(orbion_platform::ReadKeptFile(file, path, kBound, &bytes), KeptFileState::kOk);
      EXPECT_EQ(bytes, "values");
      // Its stamp is the file's it leads to: a file renamed over that one is
      // another file.
      EXPECT_EQ(orbion_platform::StampAt(path, KeptLinks::kFollowed), file.stamp);
    } else if (c.followed == KeptFileState::kRefused) {
      EXPECT_NE(file.reason.find(c.reason), std::string::npos) << file.reason;
    }
    EXPECT_EQ(orbion_platform::OpenKeptFileForReading(path, kBound).state, KeptFileState::kRefused);
  }
}

// Where a write of a user's own file lands: through a link to a regular
// file (or to nothing, in a folder), the file it leads to; a link that
// leads anywhere else is damaged, and nothing is given.
TEST(KeptFileTest, AWriteThroughALinkReplacesWhatItLeadsToUnlessItIsDamaged) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("mine").c_str(), 0700), 0);
  ASSERT_TRUE(test_support::WriteFile(dir.File("mine/suite"), "values"));
  ASSERT_EQ(mkfifo(dir.File("mine/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("suite", dir.File("mine/again").c_str()), 0);
  struct Case {
    const char* name;
    std::string link;  // what the link at the path holds; empty: no link
    std::optional<std::string> target;
    const char* reason;
  };
  const Case cases[] = {
      {"no link", "", dir.File("suite.plist"), ""},
      {"a link to a regular file", dir.File("mine/suite"), dir.File("mine/suite"), ""},
      {"a relative link", "mine/suite", dir.File("mine/suite"), ""},
      {"two links", dir.File("mine/again"), dir.File("mine") + "/suite", ""},
      {"a link to nothing in a folder", "mine/none", dir.File("mine/none"), ""},
      {"a link to nothing in no folder", "gone/none", std::nullopt, "whose folder is not there"},
      {"a link to a FIFO", dir.File("mine/fifo"), std::nullopt, "(a link to a FIFO)"},
      {"a link to a directory", dir.File("mine"), std::nullopt, "(a link to a directory)"},
      {"a loop of links", dir.File("suite.plist"), std::nullopt, "(a loop of links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("suite.plist");
    unlink(path.c_str());
    if (!c.link.empty()) {
      ASSERT_EQ(symlink(c.link.c_str(), path.c_str()), 0);
    }
    std::string why;
    EXPECT_EQ(orbion_platform::LinkedFileToWrite(path, &why), c.target);
    if (!c.target) {
      EXPECT_NE(why.find(path + ": "), std::string::npos) << why;
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

}  // namespace
