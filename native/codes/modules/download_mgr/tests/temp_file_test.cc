// The download's temporary file and its version record with whatever may
// stand at their names: opening them never waits on a FIFO nor writes
// through a link, what stands there is moved aside with one line naming
// both names, and a version record that cannot be one reads as none.
#include "temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kept_file.h"
#include "log_decoder.h"
#include "test_support/forked_child.h"
#include "test_support/log_capture.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"

namespace orbion_mac::modules {
namespace {

using orbion_platform::DescribeWhatStandsAt;

struct Shape {
  const char* name;
  std::function<void(const std::string& path, const std::string& elsewhere)> make;
  const char* kind;
};

const Shape kShapes[] = {
    {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     "a FIFO"},
    {"a directory",
     [](const std::string& path, const std::string&) {
       ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
       ASSERT_TRUE(test_support::WriteFile(path + "/inside", "x"));
     },
     "a directory"},
    {"a link to /dev/zero",
     [](const std::string& path, const std::string&) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
     "a symbolic link"},
    {"a link to a file of the user's",
     [](const std::string& path, const std::string& elsewhere) {
       ASSERT_TRUE(test_support::WriteFile(elsewhere, "kept"));
       ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
     },
     "a symbolic link"},
};

// The decoded lines of the client's log that a child process wrote.
std::string ChildsLog() {
  const std::string folder = std::string(std::getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  return logdecode::DecodeLog(test_support::ReadFile(folder + "/orbionmac_release_new.log"),
                              test_support::ProcessLogKey().private_key)
      .text;
}

TEST(TempFileTest, WhatStandsAtTheTemporaryFileOrItsVersionRecordIsMovedAside) {
  test_support::TempDir dir;
  const std::string destination = dir.File("game.pkg");
  const std::string elsewhere = dir.File("the user's own file");
  for (const std::string& path : {destination + ".dt", destination + ".dt.validator"}) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(shape.name) + " at " + path);
      for (const std::string& name : {destination + ".dt", destination + ".dt.validator", path + ".corrupt-1"}) {
        std::filesystem::remove_all(name);
      }
      // A temporary file begun earlier, whose version record is what the
      // shape makes.
      if (path != destination + ".dt") {
        ASSERT_TRUE(test_support::WriteFile(destination + ".dt", "abc"));
      }
      shape.make(path, elsewhere);
      test_support::ForkedChild child([&] {
        test_support::LogCapture capture;
        TempFile file;
        if (!file.Open(destination)) return 1;
        if (!file.validator().empty()) return 2;
        file.SetValidator("\"v2\"");
        if (file.Append("def", 3) != 3) return 3;
        file.Close();
        return capture.Sync() ? 0 : 4;
      });
      const int status = child.Wait(std::chrono::seconds(60));
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_EQ(DescribeWhatStandsAt(path + ".corrupt-1"), shape.kind);
      const std::string line = path + ": not a regular file (" + shape.kind + "); moved aside to " + path + ".corrupt-1";
      EXPECT_NE(ChildsLog().find(line), std::string::npos) << ChildsLog();
      EXPECT_EQ(test_support::ReadFile(destination + ".dt.validator"), "\"v2\"\n");
      EXPECT_EQ(test_support::ReadFile(destination + ".dt"), path == destination + ".dt" ? "def" : "abcdef");
      if (std::string(shape.name) == "a link to a file of the user's") {
        EXPECT_EQ(test_support::ReadFile(elsewhere), "kept");
      }
    }
  }
}

// A version record is a short token or a date: one past its bound reads as
// none (and is written anew), as does one that is not a regular file.
TEST(TempFileTest, AVersionRecordPastItsBoundReadsAsNone) {
  test_support::TempDir dir;
  const std::string destination = dir.File("game.pkg");
  ASSERT_TRUE(test_support::WriteFile(destination + ".dt", "abc"));
  ASSERT_TRUE(test_support::WriteFile(destination + ".dt.validator", std::string(1024, 'v')));
  {
    TempFile file;
    ASSERT_TRUE(file.Open(destination));
    EXPECT_EQ(file.validator(), std::string(1024, 'v'));
  }
  ASSERT_TRUE(test_support::WriteFile(destination + ".dt.validator", std::string(1025, 'v')));
  TempFile file;
  ASSERT_TRUE(file.Open(destination));
  EXPECT_EQ(file.validator(), "");
  EXPECT_EQ(test_support::ReadFile(destination + ".dt"), "abc");
}

}  // namespace
}  // namespace orbion_mac::modules
