// The log writer on private instances: file set-up, what reaches the file
// and in which order, renewal, plain files.
#include "log_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log_crypt.h"
#include "log_decoder.h"
#include "kept_file.h"
#include "log_utils_pimpl.h"
#include "test_support/forked_child.h"
#include "test_support/log_capture.h"
#include "test_support/log_test_key.h"
#include "test_support/mount_namespace.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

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

// Lines logged while no file is open never reach the one opened later, but
// they are counted, and the count is its first line.
TEST_F(LogWriterTest, LinesBeforeTheFileIsOpenNeverReachItAndAreCounted) {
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
  const size_t first_end = r.text.find('\n');
  ASSERT_NE(first_end, std::string::npos) << r.text;
  EXPECT_TRUE(std::regex_match(r.text.substr(0, first_end),
                               std::regex("\\[[^\\]]+\\] \\[ERROR\\] \\[log_utils_pimpl\\.cc\\(\\d+\\)\\]\\[WriteLog\\]"
                                          "\\[LogUtils::Pimpl\\]WriteLog, 2 lines dropped: the log file took none")))
      << r.text;
  EXPECT_EQ(r.text.substr(first_end + 1), "after open\n\nLOG SHUTDOWN...\n");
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
          // The writer catches up now and then: on a busy machine callers
          // that ran ahead of it by the queue's bound would have their lines
          // dropped, which this test is not about.
          if (i % 100 == 99) {
            EXPECT_TRUE(writer->WaitUntilWritten(kTimeout));
          }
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

// A log file that takes bytes only as they are read: a pipe in the place of
// the opened log's descriptor, read on a thread of the test's own once it
// starts, until the writer closes it.
class PipedLog {
 public:
  PipedLog() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fd_ = ends[0];
    write_end_ = ends[1];
    EXPECT_EQ(fcntl(fd_, F_SETFL, O_NONBLOCK), 0);
  }
  // Once the writer has opened its log at `path` (a regular file: a pipe at
  // its name would be moved aside), the descriptor it writes to becomes
  // the pipe's.
  bool Attach(const std::string& path) { return RedirectDescriptorOf(path, std::exchange(write_end_, -1)); }
  ~PipedLog() {
    if (write_end_ >= 0) close(write_end_);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  PipedLog(const PipedLog&) = delete;
  PipedLog& operator=(const PipedLog&) = delete;

  // Once the writer has the file open.
  void StartReading() {
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 100) < 0 && errno != EINTR) return;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n == 0) return;  // the writer closed the file
        if (n > 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          text_.append(buffer, static_cast<size_t>(n));
        }
      }
    });
  }
  // What was read so far.
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // Everything read, once the writer has closed the file.
  std::string Finish() {
    if (reader_.joinable()) reader_.join();
    return Text();
  }

 private:
  int fd_ = -1;
  int write_end_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

// A writer with plain lines: the bytes in its file are the lines as logged.
std::unique_ptr<LogUtils::Pimpl> PlainWriter() {
  return std::make_unique<LogUtils::Pimpl>([] {
    // Key index 3 does not exist: the key agreement fails.
    auto cipher = std::make_shared<base::log_crypt::LogCrypt>(1, 1, 3);
    cipher->initial();
    return cipher;
  });
}

// What a caller logged, as the file tells it: its numbered lines in order,
// and the lines dropped, by the count lines that tell of them.
struct CallerLines {
  std::vector<size_t> numbers;  // of the lines that arrived
  uint64_t dropped = 0;         // told by count lines
  size_t count_lines = 0;
  std::vector<std::string> others;
};

constexpr char kDroppedLabel[] = "[LogUtils::Pimpl]WriteLog, ";

CallerLines ReadCallerLines(const std::vector<std::string>& lines) {
  CallerLines read;
  for (const std::string& line : lines) {
    const size_t dropped_at = line.find(kDroppedLabel);
    if (dropped_at != std::string::npos) {
      read.dropped += std::stoull(line.substr(dropped_at + std::strlen(kDroppedLabel)));
      ++read.count_lines;
      EXPECT_NE(line.find(" lines dropped: the log file took none"), std::string::npos) << line;
      EXPECT_NE(line.find("[ERROR] [log_utils_pimpl.cc("), std::string::npos) << line;
    } else if (line.rfind("line ", 0) == 0) {
      read.numbers.push_back(std::stoul(line.substr(5)));
    } else {
      read.others.push_back(line);
    }
  }
  return read;
}

// Lines of 1000 bytes, each with its number.
std::string NumberedLine(size_t number) {
  std::string line = "line " + std::to_string(number) + " ";
  line.resize(1000, 'x');
  return line;
}

void ExpectInOrder(const std::vector<size_t>& numbers) {
  for (size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] <= numbers[i - 1]) {
      ADD_FAILURE() << "line " << numbers[i] << " after line " << numbers[i - 1];
      return;
    }
  }
}

// A file that takes no bytes (a stalled disk; here a pipe nobody reads)
// must stop neither the callers nor the growth of nothing: a caller that
// finds the lines waiting for the writer at their bound waits a little,
// then its line and those logged after it are dropped and counted until
// the writer has caught up, and the count goes into the file then, before
// the next line.
TEST_F(LogWriterTest, AStalledFileStopsNoCallerAndGrowsNoQueue) {
  std::unique_ptr<LogUtils::Pimpl> writer = PlainWriter();
  writer->SetLogFilePath(folder_, "orbionmac");
  PipedLog pipe;
  ASSERT_TRUE(writer->InitLogFile());
  ASSERT_TRUE(pipe.Attach(NewLog()));

  constexpr size_t kLines = 8000;  // twice what the bound and the pipe take
  std::atomic<size_t> logged{0};
  std::thread caller([&] {
    for (size_t i = 0; i < kLines; ++i) {
      writer->WriteLog(NumberedLine(i));
      logged.fetch_add(1);
    }
  });
  size_t most_waiting = 0;
  const bool through = test_support::AwaitCondition([&] {
    most_waiting = std::max(most_waiting, writer->WaitingBytes());
    return logged.load() == kLines;
  });
  EXPECT_TRUE(through) << "the caller was held by a file that took nothing: " << logged.load() << " lines logged";
  EXPECT_LE(most_waiting, LogUtils::Pimpl::kMaxWaitingBytes + 2048) << "the lines waiting grew past the bound";

  pipe.StartReading();
  caller.join();
  ASSERT_TRUE(writer->WaitUntilWritten(kTimeout));
  // Nothing more is logged: the writer tells the count itself once it has
  // caught up, not with the next line (which may come late, or never).
  EXPECT_TRUE(test_support::AwaitCondition([&] { return pipe.Text().find(kDroppedLabel) != std::string::npos; }))
      << "no count in the file after the stall";
  writer->WriteLog("after the stall");
  writer.reset();
  const std::vector<std::string> lines = SplitLines(pipe.Finish());
  const CallerLines read = ReadCallerLines(lines);
  ExpectInOrder(read.numbers);
  EXPECT_GT(read.dropped, 0u);
  EXPECT_EQ(read.numbers.size() + read.dropped, kLines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after the stall");
}

// A file that takes bytes more slowly than a caller logs: the caller waits
// for it at the bound (a short while at a time), and every line arrives in
// order or is told in a count line.
TEST_F(LogWriterTest, CallersAheadOfTheWriterWaitAtTheBound) {
  std::unique_ptr<LogUtils::Pimpl> writer = PlainWriter();
  writer->SetLogFilePath(folder_, "orbionmac");
  PipedLog pipe;
  ASSERT_TRUE(writer->InitLogFile());
  ASSERT_TRUE(pipe.Attach(NewLog()));
  pipe.StartReading();

  constexpr size_t kLines = 6000;
  std::atomic<size_t> most_waiting{0};
  std::thread caller([&] {
    for (size_t i = 0; i < kLines; ++i) {
      writer->WriteLog(NumberedLine(i));
      const size_t now = writer->WaitingBytes();
      if (now > most_waiting.load()) most_waiting = now;
    }
  });
  caller.join();
  writer.reset();
  const CallerLines read = ReadCallerLines(SplitLines(pipe.Finish()));
  EXPECT_LE(most_waiting.load(), LogUtils::Pimpl::kMaxWaitingBytes + 2048);
  ExpectInOrder(read.numbers);
  EXPECT_EQ(read.numbers.size() + read.dropped, kLines);
  EXPECT_TRUE(read.others.empty());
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

// What the file tells of the lines of one phase ("<phase> <n> <digits>"):
// their numbers in the order they came, and the lines lost, by the count
// lines that tell of them.
struct PhaseLines {
  std::vector<size_t> numbers;
  uint64_t lost = 0;
  size_t count_lines = 0;
  size_t first_count_line = 0;  // index in the file's lines, when one exists
};

constexpr char kLostLabel[] = "[LogUtils::Pimpl]WriteLog2File, ";

std::map<std::string, PhaseLines> ReadPhases(const std::vector<std::string>& lines) {
  std::map<std::string, PhaseLines> phases;
  const std::regex numbered("(\\w+) (\\d+) [0-9a-f]+");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::smatch m;
    const size_t lost_at = line.find(kLostLabel);
    if (lost_at != std::string::npos) {
      EXPECT_NE(line.find("[ERROR] [log_utils_pimpl.cc("), std::string::npos) << line;
      EXPECT_NE(line.find(" lines lost: the log file could not take them (No space left on device)"), std::string::npos)
          << line;
      PhaseLines& lost = phases["lost"];
      if (lost.count_lines++ == 0) lost.first_count_line = i;
      lost.lost += std::stoull(line.substr(lost_at + std::strlen(kLostLabel)));
    } else if (std::regex_match(line, m, numbered)) {
      phases[m[1]].numbers.push_back(std::stoul(m[2]));
    } else if (!line.empty() && line != "LOG SHUTDOWN...") {
      ADD_FAILURE() << "a line nobody logged: " << line.substr(0, 80);
    }
  }
  return phases;
}

std::vector<size_t> Count(size_t n) {
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  return all;
}

// A full disk: the log's folder lies on a small file system of its own,
// filled (before the file is opened, or after some lines) and then given
// room again. The lines the file could not take are lost and counted;
// the file is cut back to its last whole line and, once there is room, the
// writer goes on by itself after a segment break (or begins the file again
// when nothing of it was whole) with a line that counts the lost ones. The
// reader reads the whole file: every line logged before and after, every
// line of the full disk either there or counted. The lines after are
// logged once the writer went on, or at once when room returns, before
// the writer's next turn: those wait for the segment break and follow it.
TEST_F(LogWriterTest, AFullDiskLosesOnlyWhatItCouldNotTakeAndTheReaderReadsTheRest) {
  constexpr size_t kBefore = 50;
  constexpr size_t kDuring = 300;
  constexpr size_t kAfter = 50;
  struct Case {
    const char* name;
    bool full_at_open;
    bool after_at_once;  // the lines after are logged as soon as room returns
  };
  const Case cases[] = {
      {"filled after some lines", false, false},
      {"filled before the file is opened", true, false},
      {"filled after some lines, lines logged as room returns", false, true},
      {"filled before the file is opened, lines logged as room returns", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::RunInMountNamespace([&] {
      ASSERT_TRUE(test_support::MountTmpfs(folder_, 256 * 1024));
      const std::string filler = folder_ + "/filler";
      std::mt19937 rng(7);
      const auto numbered = [&rng](const char* phase, size_t i) {
        static const char kHex[] = "0123456789abcdef";
        std::string line = std::string(phase) + " " + std::to_string(i) + " ";
        for (int k = 0; k < 1000; ++k) line.push_back(kHex[rng() & 15]);
        return line;
      };

      auto writer = std::make_unique<LogUtils::Pimpl>();
      writer->SetLogFilePath(folder_, "orbionmac");
      if (c.full_at_open) {
        ASSERT_TRUE(test_support::FillFileSystem(folder_, "filler"));
        ASSERT_TRUE(writer->InitLogFile());
      } else {
        ASSERT_TRUE(writer->InitLogFile());
        for (size_t i = 0; i < kBefore; ++i) writer->WriteLog(numbered("before", i));
        ASSERT_TRUE(writer->WaitUntilWritten(kTimeout));
        ASSERT_TRUE(test_support::FillFileSystem(folder_, "filler"));
      }
      for (size_t i = 0; i < kDuring; ++i) writer->WriteLog(numbered("during", i));
      ASSERT_TRUE(writer->WaitUntilWritten(kTimeout));
      ASSERT_TRUE(std::filesystem::remove(filler));

      if (!c.after_at_once) {
        // With room again the writer goes on by itself, with nothing more
        // logged.
        EXPECT_TRUE(test_support::AwaitCondition([&] { return writer->FileTakesLines(); }));
        const logdecode::DecodeResult resumed = Decode(NewLog());
        EXPECT_TRUE(resumed.ok) << resumed.error;
      }
      for (size_t i = 0; i < kAfter; ++i) writer->WriteLog(numbered("after", i));
      writer.reset();

      const logdecode::DecodeResult r = Decode(NewLog());
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(r.closed);
      const std::vector<std::string> lines = SplitLines(r.text);
      std::map<std::string, PhaseLines> phases = ReadPhases(lines);
      if (!c.full_at_open) {
        EXPECT_EQ(phases["before"].numbers, Count(kBefore));
        EXPECT_GE(r.segments, 2);
      }
      EXPECT_EQ(phases["after"].numbers, Count(kAfter));
      const PhaseLines& during = phases["during"];
      ExpectInOrder(during.numbers);
      EXPECT_GT(phases["lost"].lost, 0u);
      EXPECT_EQ(during.numbers.size() + phases["lost"].lost, kDuring)
          << during.numbers.size() << " lines of the full disk in the file, " << phases["lost"].lost << " counted";
      // The count comes before the lines logged once there was room.
      const auto first_after = std::find_if(lines.begin(), lines.end(),
                                            [](const std::string& line) { return line.rfind("after 0 ", 0) == 0; });
      EXPECT_LT(phases["lost"].first_count_line, static_cast<size_t>(first_after - lines.begin()));
      EXPECT_EQ(lines.back(), "LOG SHUTDOWN...");
    });
  }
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

}  // namespace
