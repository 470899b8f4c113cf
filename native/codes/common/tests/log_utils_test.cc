// The log writer on private instances: file set-up, what reaches the file
// and in which order, renewal, plain files.
#include "log_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log_crypt.h"
#include "log_decoder.h"
#include "kept_file.h"
#include "log_utils_pimpl.h"
#include "test_support/forked_child.h"
#include "test_support/log_capture.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"

// An argument whose text is `bytes` long, written a piece at a time.
struct SprawlingText {
  size_t bytes;
};

template <>
struct fmt::formatter<SprawlingText> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename Context>
  auto format(const SprawlingText& text, Context& ctx) const {
    static const std::string piece(64 << 10, 'x');
    auto out = ctx.out();
    for (size_t left = text.bytes; left > 0;) {
      const size_t n = std::min(left, piece.size());
      out = std::copy(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n), out);
      left -= n;
    }
    return out;
  }
};

namespace {

using test_support::ReadFile;
constexpr auto kTimeout = std::chrono::seconds(60);

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Makes the descriptor this process has open on `path` write to `target`
// instead (which it takes); false when none is open.
bool RedirectDescriptorOf(const std::string& path, int target) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const bool done = dup2(target, fd) == fd;
    close(target);
    return done;
  }
  close(target);
  return false;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(LogLinePrefixTest, LocalTimeHasMillisecondsInThreeDigits) {
  EXPECT_TRUE(std::regex_match(GetCurrentLocalTime(), std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}")));
}

// The process's peak resident memory (VmHWM), in bytes.
size_t PeakResidentBytes() {
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// A line is formatted into the room it keeps: an argument of 64 MiB
// costs the logging thread no memory of its size, and the line holds its
// first 2047 bytes.
TEST(LogLineFormatTest, AnArgumentOfAnyLengthIsFormattedIntoTheLineOnly) {
  test_support::LogCapture log;
  const size_t before = PeakResidentBytes();
  LOG_TRACE("[Test]Sprawling, {}", SprawlingText{64u << 20});
  EXPECT_LT(PeakResidentBytes() - before, size_t{16} << 20);
  ASSERT_TRUE(log.WaitForLine("[Test]Sprawling, xxx"));
  const std::vector<std::string> lines = log.LinesWith("[Test]Sprawling, xxx");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 2047u);
}

// A formatted line is written as it is: a zero byte in an argument does
// not cut the rest of the line off.
TEST(LogLineFormatTest, AZeroByteInALineDoesNotCutIt) {
  test_support::LogCapture log;
  LOG_TRACE("[Test]ZeroByte, {}, after it", std::string_view("a\0b", 3));
  ASSERT_TRUE(log.WaitForLine("[Test]ZeroByte, a"));
  const std::vector<std::string> lines = log.LinesWith("[Test]ZeroByte, a");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(std::string("[Test]ZeroByte, a\0b, after it", 29)), std::string::npos) << lines[0];
}

TEST(LogLinePrefixTest, FileNameIsThePartAfterTheLastSeparator) {
  struct Case {
    const char* path;
    std::string name;
  } cases[] = {
      {nullptr, ""},
      {"game_mgr.cc", "game_mgr.cc"},
      {"/src/modules/game_mgr.cc", "game_mgr.cc"},
      {"C:\\src\\game_mgr.cc", "game_mgr.cc"},
      {"src\\mixed/dir\\game_mgr.cc", "game_mgr.cc"},
      {"src/dir/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileName(c.path), c.name) << (c.path ? c.path : "(null)");
}

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = &test_support::ProcessLogKey();
    folder_ = dir_.File("Library/Caches/com.brinmoor.orbion.mac.Orbion.Client");
  }

  std::string NewLog() const { return folder_ + "/orbionmac_release_new.log"; }
  std::string OldLog() const { return folder_ + "/orbionmac_release_old.log"; }

  logdecode::DecodeResult Decode(const std::string& path) const {
    return logdecode::DecodeLog(ReadFile(path), key_->private_key);
  }

  std::unique_ptr<LogUtils::Pimpl> OpenWriter() {
    auto writer = std::make_unique<LogUtils::Pimpl>();
    writer->SetLogFilePath(folder_, "orbionmac");
    EXPECT_TRUE(writer->InitLogFile());
    return writer;
  }

  test_support::TempDir dir_;
  std::string folder_;
  const test_support::LogKeyPair* key_ = nullptr;
};

TEST_F(LogWriterTest, FirstRunCreatesFoldersAndBothFiles) {
  auto writer = std::make_unique<LogUtils::Pimpl>();
  writer->SetLogFilePath(folder_, "orbionmac");
  EXPECT_EQ(writer->new_log_path(), NewLog());
  EXPECT_EQ(writer->old_log_path(), OldLog());
  for (const std::string& f : {dir_.File("Library"), dir_.File("Library/Caches"), folder_}) {
    EXPECT_EQ(ModeOf(f), 0700u) << f;
  }
  ASSERT_TRUE(writer->InitLogFile());

  EXPECT_EQ(ModeOf(NewLog()), 0600u);
  EXPECT_EQ(ModeOf(OldLog()), 0600u);
  EXPECT_EQ(ReadFile(OldLog()), "");
  const std::string start = ReadFile(NewLog());
  ASSERT_GE(start.size(), 150u);
  EXPECT_EQ(start.substr(0, 2), "\x86\x96");
  EXPECT_EQ((start.size() - 150) % 8, 0u);

  writer.reset();
  logdecode::DecodeResult r = Decode(NewLog());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.text, "\nLOG SHUTDOWN...\n");
  EXPECT_EQ(ReadFile(OldLog()), "");
}

TEST_F(LogWriterTest, InitLogFileNeedsPathsAndAFolder) {
  LogUtils::Pimpl no_paths;
  EXPECT_FALSE(no_paths.InitLogFile());
  no_paths.WriteLog("dropped");

  // A folder below a plain file cannot be made; lines are dropped.
  ASSERT_TRUE(test_support::WriteFile(dir_.File("plain"), "x"));
  LogUtils::Pimpl blocked;
  blocked.SetLogFilePath(dir_.File("plain/logs"), "orbionmac");
  EXPECT_FALSE(blocked.InitLogFile());
  blocked.WriteLog("dropped");
  EXPECT_TRUE(blocked.WaitUntilWritten(kTimeout));
  EXPECT_EQ(ReadFile(dir_.File("plain")), "x");
}

TEST_F(LogWriterTest, LinesBeforeTheFileIsOpenNeverReachIt) {
  {
    LogUtils::Pimpl writer;
    writer.WriteLog("before paths");
    writer.SetLogFilePath(folder_, "orbionmac");
    writer.WriteLog("before open");
    ASSERT_TRUE(writer.InitLogFile());
    writer.WriteLog("after open");
  }
  logdecode::DecodeResult r = Decode(NewLog());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.text, "after open\n\nLOG SHUTDOWN...\n");
}

TEST_F(LogWriterTest, LinesAreWrittenEveryDrainWithoutWaitingForExit) {
  auto writer = OpenWriter();
  const size_t start = ReadFile(NewLog()).size();
  for (int i = 0; i < 50; ++i) writer->WriteLog("line " + std::to_string(i));
  ASSERT_TRUE(writer->WaitUntilWritten(kTimeout));
  EXPECT_GT(ReadFile(NewLog()).size(), start);
  logdecode::DecodeResult r = Decode(NewLog());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.closed);
  // All but possibly the last line are whole already; the last one may wait
  // in the cipher's carry until the next line or the shut-down.
  EXPECT_GE(SplitLines(r.text).size(), 49u);
}

TEST_F(LogWriterTest, ManyThreadsDecodeWholeInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  {
    auto writer = OpenWriter();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kPerThread; ++i) {
          writer->WriteLog("[2021-03-04 05:06:07.089] [TRACE] [x.cc(1)][Run][T]Run, t" + std::to_string(t) + " " +
                           std::to_string(i));
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  logdecode::DecodeResult r = Decode(NewLog());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.closed);
  std::vector<int> next(kThreads, 0);
  std::regex re(".*\\]Run, t(\\d+) (\\d+)");
  int shutdown = 0;
  for (const std::string& line : SplitLines(r.text)) {
    if (line.empty() || line == "LOG SHUTDOWN...") {
      shutdown += !line.empty();
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    int t = std::stoi(m[1]);
    ASSERT_EQ(std::stoi(m[2]), next[t]) << line;
    ++next[t];
  }
  EXPECT_EQ(shutdown, 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "thread " << t;
}

// Hex text compresses to about half its size, so 4 threads of 3000 lines of
// 2000 digits pass the 8 MiB mark once.
TEST_F(LogWriterTest, FileBeginsAgainAfterEightMebibytesAndDecodesWhole) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  std::string first_header;
  {
    auto writer = OpenWriter();
    first_header = ReadFile(NewLog()).substr(0, 150);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        std::mt19937 rng(t);
        static const char kHex[] = "0123456789abcdef";
        std::string filler(2000, '0');
        for (int i = 0; i < kPerThread; ++i) {
          for (char& c : filler) c = kHex[rng() & 15];
          writer->WriteLog("t" + std::to_string(t) + " " + std::to_string(i) + " " + filler);
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(ReadFile(OldLog()), "") << "the old log is not touched";
  const std::string file = ReadFile(NewLog());
  EXPECT_LT(file.size(), LogUtils::Pimpl::kRenewLimit + 4096);
  EXPECT_NE(file.substr(0, 150), first_header) << "a new header with a new ephemeral key";

  logdecode::DecodeResult r = Decode(NewLog());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.segments, 1);
  // Each thread's lines in the file are an unbroken run ending with its last.
  std::vector<int> first(kThreads, -1), last(kThreads, -1);
  std::regex re("t(\\d+) (\\d+) [0-9a-f]{2000}");
  for (const std::string& line : SplitLines(r.text)) {
    if (line.empty() || line == "LOG SHUTDOWN...") continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line.substr(0, 40);
    int t = std::stoi(m[1]);
    int i = std::stoi(m[2]);
    if (first[t] < 0) first[t] = i;
    ASSERT_TRUE(last[t] < 0 || i == last[t] + 1) << line.substr(0, 20);
    last[t] = i;
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(last[t], kPerThread - 1) << "thread " << t;
  }
  EXPECT_GT(first[0] + first[1] + first[2] + first[3], 0) << "lines before the renewal are gone";
}

// A file that takes no more bytes (here a pipe nobody reads yet) holds the
// writer back: callers then wait once the lines waiting for it reach the
// bound, instead of the queue growing without end, and go on as the file
// takes bytes again. Every line arrives, in order.
TEST_F(LogWriterTest, CallersWaitForAWriterThatIsBehind) {
  LogUtils::Pimpl writer([] {
    // Plain lines: the bytes in the pipe are the lines as logged.
    auto cipher = std::make_shared<base::log_crypt::LogCrypt>(1, 1, 3);
    cipher->initial();
    return cipher;
  });
  writer.SetLogFilePath(folder_, "orbionmac");
  ASSERT_TRUE(writer.InitLogFile());
  // The log is opened as a regular file (a pipe at its name would be moved
  // aside): the descriptor it writes to is made a pipe's after the opening.
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const int pipe_out = pipe_ends[0];
  ASSERT_EQ(fcntl(pipe_out, F_SETFL, O_NONBLOCK), 0);
  ASSERT_TRUE(RedirectDescriptorOf(NewLog(), pipe_ends[1]));
  const size_t pipe_room = static_cast<size_t>(fcntl(pipe_out, F_GETPIPE_SZ));

  constexpr size_t kLines = 6000;
  const std::string line(1000, 'x');
  std::atomic<size_t> logged{0};
  std::thread caller([&] {
    for (size_t i = 0; i < kLines; ++i) {
      writer.WriteLog(line);
      logged.fetch_add(1);
    }
  });
  // What the caller logged but the pipe did not give yet stays within the
  // bound, the pipe's room, the stream's buffer and a line.
  const size_t slack = LogUtils::Pimpl::kMaxWaitingBytes + pipe_room + 64 * 1024 + 2 * (line.size() + 1);
  std::string read;
  char buffer[65536];
  bool bounded = true;
  while (read.size() < kLines * (line.size() + 1)) {
    bounded = bounded && logged.load() * (line.size() + 1) <= read.size() + slack;
    pollfd ready{pipe_out, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1) << "the log writer stopped writing";
    ssize_t n = ::read(pipe_out, buffer, sizeof buffer);
    if (n > 0) read.append(buffer, static_cast<size_t>(n));
  }
  caller.join();
  close(pipe_out);
  EXPECT_TRUE(bounded) << "the lines waiting for the writer grew past the bound";
  EXPECT_EQ(read.size(), kLines * (line.size() + 1));
  EXPECT_EQ(read.find_first_not_of("x\n"), std::string::npos);
}

TEST_F(LogWriterTest, CipherNotReadyGivesAPlainFile) {
  {
    // Key index 3 does not exist: the key agreement fails.
    LogUtils::Pimpl writer([] {
      auto cipher = std::make_shared<base::log_crypt::LogCrypt>(1, 1, 3);
      cipher->initial();
      return cipher;
    });
    writer.SetLogFilePath(folder_, "orbionmac");
    ASSERT_TRUE(writer.InitLogFile());
    writer.WriteLog("[TRACE] one");
    writer.WriteLog("[ERROR] two");
  }
  EXPECT_EQ(ReadFile(NewLog()), "[TRACE] one\n[ERROR] two\n");
  logdecode::DecodeResult r = Decode(NewLog());
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.enciphered);
}

// Whatever stands at either log's name and is no regular file is moved
// aside, and the new log says so in a line naming both names; no open
// waits on a FIFO, no write goes through a link (its target stays as it
// was), and the previous run's log still becomes the old one.
TEST_F(LogWriterTest, WhatStandsInThePlaceOfALogIsMovedAsideAndSaidInTheNewLog) {
  struct Shape {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* kind;
  };
  const std::string target = dir_.File("the user's own file");
  const Shape shapes[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "a FIFO"},
      {"a directory",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_TRUE(test_support::WriteFile(path + "/inside", "x"));
       },
       "a directory"},
      {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
       "a symbolic link"},
      {"a link to a file of the user's",
       [&](const std::string& path) {
         ASSERT_TRUE(test_support::WriteFile(target, "kept"));
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       },
       "a symbolic link"},
  };
  for (const bool at_new : {true, false}) {
    for (const Shape& shape : shapes) {
      const std::string path = at_new ? NewLog() : OldLog();
      SCOPED_TRACE(std::string(shape.name) + " at " + path);
      std::filesystem::remove_all(folder_);
      std::filesystem::create_directories(folder_);
      if (!at_new) {
        ASSERT_TRUE(test_support::WriteFile(NewLog(), "the previous run's log"));
      }
      shape.make(path);
      test_support::ForkedChild child([this] {
        LogUtils::Pimpl writer;
        writer.SetLogFilePath(folder_, "orbionmac");
        if (!writer.InitLogFile()) return 1;
        writer.WriteLog("after");
        return 0;
      });
      const int status = child.Wait(kTimeout);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(path + ".corrupt-1"), shape.kind);
      if (!at_new) {
        EXPECT_EQ(ReadFile(OldLog()), "the previous run's log");
      }
      logdecode::DecodeResult r = Decode(NewLog());
      ASSERT_TRUE(r.ok) << r.error;
      const std::string said =
          path + ": not a regular file (" + shape.kind + "); moved aside to " + path + ".corrupt-1\n";
      const size_t at = r.text.find(said);
      ASSERT_NE(at, std::string::npos) << r.text;
      const size_t line_start = r.text.rfind('\n', at) + 1;  // 0 for the first line
      EXPECT_NE(r.text.substr(line_start, at - line_start).find("] [ERROR] ["), std::string::npos) << r.text;
      EXPECT_EQ(r.text.substr(at + said.size()), "after\n\nLOG SHUTDOWN...\n");
      if (std::string(shape.name) == "a link to a file of the user's") {
        EXPECT_EQ(ReadFile(target), "kept");
      }
    }
  }
}

}  // namespace
