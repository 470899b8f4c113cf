// At-exit behaviour of the process-wide log, seen from a real process:
// closing record after an orderly exit, rotation across two runs, and the
// file of a killed process.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_decoder.h"
#include "test_support/child_process.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ChildProcess;
using test_support::ReadFile;

constexpr int kLines = 400;  // per thread
// Bounds both the wait for a child to end and the polling for a killed child's lines.
constexpr auto kTimeout = std::chrono::seconds(60);

// A trailing newline adds no empty entry, but a blank line inside the text does.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test runs the helper as a separate process that logs into the fixture's temporary folder,
// then decodes the files it left with the private key.
class LogExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = &test_support::ProcessLogKey();
    folder_ = dir_.File("Library/Caches/com.brinmoor.orbion.mac.Orbion.Client");
  }

  std::string NewLog() const { return folder_ + "/orbionmac_release_new.log"; }
  std::string OldLog() const { return folder_ + "/orbionmac_release_old.log"; }

  // Returns the raw wait status, not the exit code, so callers pass it through ExitedWith.
  int RunOrderly(const std::string& tag) {
    ChildProcess child({LOG_EXIT_HELPER, "orderly", folder_, tag, std::to_string(kLines)});
    return child.Wait(kTimeout);
  }

  logdecode::DecodeResult Decode(const std::string& path) const {
    return logdecode::DecodeLog(ReadFile(path), key_->private_key);
  }

  // Every line of the run `tag` is in the text, each thread's in its order.
  void ExpectAllLinesOfRun(const std::string& text, const std::string& tag) {
    // A source not seen before starts at 0, so its first line must carry index 0.
    std::map<std::string, int> next;  // source -> next expected index
    // Group 1 is the level, group 2 the message after the "[Helper]Word, " prefix.
    std::regex line_re("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[(TRACE|KEYINFO|ERROR)\\] "
                       "\\[log_exit_helper\\.cc\\(\\d+\\)\\]\\[[^\\]]+\\]\\[Helper\\]\\w+, (.*)$");
    int long_lines = 0;
    for (const std::string& line : SplitLines(text)) {
      // The shut-down text starts with a newline, which shows up here as an empty line.
      if (line.empty() || line == "LOG SHUTDOWN...") continue;
      // The long line has no timestamp or level prefix, so it must be handled before the regex.
      // For the tag "first", 11 bytes of "first long " leave room for 2036 of the 3000 x's.
      if (line.rfind(tag + " long ", 0) == 0) {
        // A text of 2047 bytes or more keeps its first 2047 bytes.
        EXPECT_EQ(line.size(), 2047u);
        ++long_lines;
        continue;
      }
      std::smatch m;
      // A fatal failure leaves only this method; the calling test goes on with its remaining
      // checks.
      ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
      std::string rest = m[2];
      // These lines carry no tag, so they are skipped before the tag check. Their number depends
      // on timing and is not counted.
      if (rest == "still running at exit") continue;  // logged while the log was still there
      ASSERT_EQ(rest.rfind(tag + " ", 0), 0u) << line;
      if (rest == tag + " error level") {
        EXPECT_EQ(m[1], "ERROR");
        continue;
      }
      if (rest == tag + " end") continue;
      // Splits at the last space: "first thread 2 17" gives source "first thread 2" and index 17.
      auto space = rest.rfind(' ');
      std::string source = rest.substr(0, space);
      int index = std::stoi(rest.substr(space + 1));
      EXPECT_EQ(index, next[source]) << line;
      // Set from the index found, not incremented, so a single lost line is reported once and not
      // again for each line after it.
      next[source] = index + 1;
      EXPECT_EQ(m[1], source.find("thread") != std::string::npos ? "TRACE" : "KEYINFO");
    }
    EXPECT_EQ(long_lines, 1);
    // The main thread and three workers. Without this check a source that logged nothing would go
    // unnoticed.
    ASSERT_EQ(next.size(), 4u);
    for (const auto& [source, count] : next) EXPECT_EQ(count, kLines) << source;
  }

  test_support::TempDir dir_;
  std::string folder_;
  const test_support::LogKeyPair* key_ = nullptr;
};

TEST_F(LogExitTest, OrderlyExitEndsWithTheClosingRecord) {
  ASSERT_TRUE(test_support::ExitedWith(RunOrderly("first"), 0));

  struct stat st {};
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string& path : {NewLog(), OldLog()}) {
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  // A first run has no earlier log to keep, yet the old file exists and is empty.
  EXPECT_EQ(ReadFile(OldLog()), "");

  const std::string file = ReadFile(NewLog());
  logdecode::DecodeResult r = logdecode::DecodeLog(file, key_->private_key);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.segments, 1);
  ExpectAllLinesOfRun(r.text, "first");
  // The shut-down line is the last line, the closing record (with the
  // header's creation time) the last bytes.
  const std::string shutdown = "\nLOG SHUTDOWN...\n";
  ASSERT_GE(r.text.size(), shutdown.size());
  EXPECT_EQ(r.text.substr(r.text.size() - shutdown.size()), shutdown);
  // 150 bytes of header and 12 of closing record, with something in between.
  ASSERT_GT(file.size(), 162u);
  const std::string closing = file.substr(file.size() - 12);
  EXPECT_EQ(closing.substr(0, 2), "\x88\x98");
  // The creation time sits at offset 4 in the header and at offset 2 in the closing record.
  EXPECT_EQ(closing.substr(2, 4), file.substr(4, 4));
  EXPECT_EQ(closing.substr(10, 2), "\xA8\xB8");
  // Nothing logged after the log was gone reached the file.
  EXPECT_EQ(r.text.find("after the log is gone"), std::string::npos);
}

TEST_F(LogExitTest, SecondRunRotatesNewToOld) {
  ASSERT_TRUE(test_support::ExitedWith(RunOrderly("first"), 0));
  const std::string first_new = ReadFile(NewLog());
  ASSERT_FALSE(first_new.empty());

  ASSERT_TRUE(test_support::ExitedWith(RunOrderly("second"), 0));
  EXPECT_TRUE(ReadFile(OldLog()) == first_new) << "the old log is the previous run's new log, byte for byte";

  logdecode::DecodeResult r = Decode(NewLog());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.closed);
  ExpectAllLinesOfRun(r.text, "second");
  EXPECT_EQ(r.text.find("first"), std::string::npos);
  // The header holds a key made afresh for each file, so it differs even if both runs start within
  // the same second.
  EXPECT_NE(ReadFile(NewLog()).substr(0, 150), first_new.substr(0, 150)) << "a fresh header";
}

TEST_F(LogExitTest, KilledProcessLeavesWholeLinesWithoutClosingRecord) {
  ChildProcess child({LOG_EXIT_HELPER, "hang", folder_, "killed", std::to_string(kLines)});
  // Await the writer: the file decodes to every line of the run.
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  logdecode::DecodeResult r;
  for (;;) {
    r = Decode(NewLog());
    // The helper logs the long line after joining its threads, so it follows the counted lines. A
    // failed decode just means another try, since the helper may not have written enough yet.
    if (r.ok && r.text.find("killed long ") != std::string::npos) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the helper's lines never reached the file";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGKILL cannot be caught, so no destructor or exit handler gets to write the shut-down line or
  // closing record.
  child.Kill(SIGKILL);
  const int status = child.Wait(kTimeout);
  ASSERT_TRUE(WIFSIGNALED(status));

  // Decoded again because the helper may have written more after the last poll.
  r = Decode(NewLog());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.closed);
  ExpectAllLinesOfRun(r.text, "killed");
  EXPECT_EQ(r.text.find("LOG SHUTDOWN"), std::string::npos);
  // The 150-byte header is not a multiple of 8 and is taken off first. A 12-byte closing record
  // would leave a remainder of 4.
  EXPECT_EQ((ReadFile(NewLog()).size() - 150) % 8, 0u) << "only whole cipher blocks";
}

}  // namespace
