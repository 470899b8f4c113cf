// The performance log: the /proc and Wi-Fi figure parsers and the line
// format from tables; the monitor on real files with its real thread and a
// scripted sampler (batches, the stop, one chain, a folder that cannot be
// made, old logs to the Trash).

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "Logs/CRCpuUsage.h"
#include "Logs/CRPerformaceMonitor.h"
#include "Logs/CRWifiSignal.h"
#include "CRLog.h"
#include "test_support/kept_file_shapes.h"
#include "test_support/mount_namespace.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace {

TEST(PerformanceFigures, HostTicksFromProcStat) {
  struct Case {
    const char* text;
    bool ok;
    CRHostCpuTicks ticks;
  };
  const Case cases[] = {
      // user nice system idle iowait irq softirq steal
      {"cpu  10 2 30 400 5 6 7 8\ncpu0 1 1 1 1 1 1 1 1\n", true, {43, 12, 405}},
      {"intr 5\ncpu 1 2 3 4\n", true, {3, 3, 4}},
      {"cpu 1 2 3\n", false, {}},
      {"cpu0 1 2 3 4 5 6 7\n", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    CRHostCpuTicks ticks;
    EXPECT_EQ(ParseHostCpuTicks(c.text, &ticks), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(ticks.system, c.ticks.system) << c.text;
    EXPECT_EQ(ticks.user, c.ticks.user) << c.text;
    EXPECT_EQ(ticks.idle, c.ticks.idle) << c.text;
  }
}

TEST(PerformanceFigures, HostPercentOfTwoSnapshots) {
  struct Case {
    CRHostCpuTicks before, after;
    bool ok;
    double system, user;
  };
  const Case cases[] = {
      {{100, 100, 100}, {125, 150, 125}, true, 25, 50},
      {{0, 0, 0}, {0, 0, 10}, true, 0, 0},
      {{5, 5, 5}, {5, 5, 5}, false, -1, -1},   // no time passed
      {{9, 5, 5}, {8, 50, 50}, false, -1, -1},  // a counter went back
  };
  for (const auto& c : cases) {
    double system = -1, user = -1;
    EXPECT_EQ(HostCpuPercent(c.before, c.after, &system, &user), c.ok);
    EXPECT_DOUBLE_EQ(system, c.system);
    EXPECT_DOUBLE_EQ(user, c.user);
  }
}

TEST(PerformanceFigures, ProcessTicksAndWifiFigures) {
  const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 120 30 0 0 20 0 1 0 500";
  EXPECT_EQ(ParseProcessCpuTicks("4242 (CRGame)" + fields), 150u);
  // A command name may hold spaces and parentheses.
  EXPECT_EQ(ParseProcessCpuTicks("4242 (a) b (c)" + fields), 150u);
  EXPECT_FALSE(ParseProcessCpuTicks("4242 (CRGame) S 1 2 3"));
  EXPECT_FALSE(ParseProcessCpuTicks("garbage"));

  const std::string heading =
      "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n";
  EXPECT_FALSE(ParseWirelessFigures(heading));
  EXPECT_FALSE(ParseWirelessFigures(""));
  const auto figures = ParseWirelessFigures(heading + " wlan0: 0000   70.  -40.  -92.  0 0 0 0 0 0\n" +
                                            " wlan1: 0000   10.  -80.  -95.  0 0 0 0 0 0\n");
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->rssiValue, -40);
  EXPECT_EQ(figures->noiseMeasurement, -92);
}

TEST(PerformanceFigures, LogLineHasNineFields) {
  CRPerformaceItem item;
  item.logTime = "23:59:58";
  item.noiseMeasurement = -92;
  item.rssiValue = -40;
  item.cpuUsage = -100;
  item.sysTotalUsage = 12.5;
  item.userTotalUsage = 0.25;
  EXPECT_EQ(item.description(), "-92,-40,-100.000000,12.500000,0.250000");
  EXPECT_EQ(PerformaceLogLine(item, 3, "u-1", "1001"), "23:59:58,3,u-1,1001,-92,-40,-100.000000,12.500000,0.250000\n");
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(test_support::ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A monitor over a fresh folder whose sampler counts its calls and, from
// call `block_from` on, waits until sampling stops.
class MonitorTest : public ::testing::Test {
 protected:
  CRPerformaceMonitor::Options Options(size_t block_from) {
    CRPerformaceMonitor::Options options;
    options.logPath = dir_.File("logs");
    options.interval = std::chrono::milliseconds(0);
    options.interfaceType = [] { return int64_t{2}; };
    options.now = [] { return std::time_t{1765670400}; };  // a fixed day
    options.sample = [this, block_from, blocked = blocked_](const CRPerformaceMonitor::Pause& pause) {
      const size_t call = ++calls_;
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      if (std::string(name) != "Perfromace") wrong_thread_ = true;
      if (++running_ > 1) overlapped_ = true;
      if (call >= block_from) {
        blocked->Open();
        pause(std::chrono::minutes(10));
      }
      --running_;
      CRPerformaceItem item;
      item.logTime = "10:00:" + std::to_string(call % 60);
      item.cpuUsage = 1.5;
      return item;
    };
    return options;
  }
  std::string LogFile() const { return dir_.File("logs") + "/" + Day() + ".log"; }
  static std::string Day() {
    std::time_t day = 1765670400;
    std::tm local{};
    localtime_r(&day, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
    return text;
  }

  test_support::TempDir dir_{"crgame-perf"};
  std::atomic<size_t> calls_{0};
  std::atomic<int> running_{0};
  std::atomic<bool> overlapped_{false};
  std::atomic<bool> wrong_thread_{false};
  std::shared_ptr<test_support::Gate> blocked_ = std::make_shared<test_support::Gate>();
};

TEST_F(MonitorTest, BatchesOfMoreThanSixtyAndTheRestAtTheStop) {
  struct Case {
    size_t samples;  // taken before the sampler blocks
    size_t before_stop;
    size_t after_stop;
  };
  const Case cases[] = {{60, 0, 60}, {61, 61, 61}, {64, 61, 64}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.File("logs"));
    calls_ = 0;
    blocked_ = std::make_shared<test_support::Gate>();
    {
      CRPerformaceMonitor monitor(Options(c.samples + 1));
      monitor.setUserId("u-7");
      monitor.setGameId("1001");
      monitor.startLog();
      monitor.startLog();  // still one chain
      ASSERT_TRUE(blocked_->Wait());
      EXPECT_EQ(Lines(LogFile()).size(), c.before_stop) << c.samples;
      monitor.stopLog();
      const auto lines = Lines(LogFile());
      ASSERT_EQ(lines.size(), c.after_stop) << c.samples;
      EXPECT_EQ(lines[0], "10:00:1,2,u-7,1001,0,0,1.500000,0.000000,0.000000");
    }
    EXPECT_FALSE(overlapped_);
    EXPECT_FALSE(wrong_thread_);
  }
  struct stat info {};
  ASSERT_EQ(::stat(LogFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.File("logs").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(MonitorTest, StopDoesNotWaitForASampleInProgressAndLogsResume) {
  test_support::Gate release;
  test_support::Counter samples;
  auto options = Options(1000);
  options.sample = [&](const CRPerformaceMonitor::Pause&) {
    samples.Increment();
    EXPECT_TRUE(release.Wait());  // not cut short by the stop
    return CRPerformaceItem{};
  };
  CRPerformaceMonitor monitor(options);
  monitor.startLog();
  ASSERT_TRUE(samples.WaitFor(1));
  monitor.stopLog();  // returns while the sample still runs
  EXPECT_TRUE(monitor.stop());
  release.Open();
  EXPECT_FALSE(std::filesystem::exists(LogFile()));  // the late sample is dropped
  monitor.startLog();
  EXPECT_TRUE(samples.WaitFor(3));
  monitor.stopLog();
  EXPECT_GE(Lines(LogFile()).size(), 1u);
}

TEST_F(MonitorTest, AFolderThatCannotBeMadeStopsTheMonitor) {
  ASSERT_TRUE(test_support::WriteFile(dir_.File("logs"), "a file where the folder should be"));
  CRPerformaceMonitor monitor(Options(1000));
  monitor.startLog();
  ASSERT_TRUE(test_support::AwaitCondition([&] { return monitor.stop(); }));
  // The failed write came with the 61st sample; no sample after it.
  EXPECT_EQ(calls_.load(), 61u);
}

// A FIFO or a link where the day's log should be is moved aside and a
// fresh file written: the monitor never waits on the one nor writes through
// the other.
TEST_F(MonitorTest, WhatIsNoLogFileIsMovedAsideForAFreshOne) {
  for (auto shape : {test_support::KeptFileShape::kFifo, test_support::KeptFileShape::kDeviceLink}) {
    std::filesystem::remove_all(dir_.File("logs"));
    test_support::MakeKeptFileShape(shape, LogFile(), 0);
    calls_ = 0;
    blocked_ = std::make_shared<test_support::Gate>();
    CRPerformaceMonitor monitor(Options(62));
    monitor.startLog();
    ASSERT_TRUE(blocked_->Wait());
    EXPECT_EQ(Lines(LogFile()).size(), 61u);
    monitor.stopLog();
    struct stat info {};
    ASSERT_EQ(::lstat(LogFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(::lstat((LogFile() + ".corrupt-1").c_str(), &info), 0);
  }
}

// A full disk: the log's folder on a small file system of its own, filled
// before the second batch and given room again before the third. A line
// the file took only part of is cut off again, so every line of the file
// has its nine fields (the next batch's first line no longer continues a
// torn one); the program's log says how many samples were lost.
TEST_F(MonitorTest, AFullDiskCostsWholeLinesAndTheProgramLogSaysHowMany) {
  test_support::RunInMountNamespace([&] {
    const std::string folder = dir_.File("logs");
    ASSERT_TRUE(test_support::MountTmpfs(folder, 64 * 1024));
    const std::string filler = folder + "/filler";
    std::mutex said_mutex;
    std::vector<std::string> said;
    CRLog::sharedInstance().setLogHandler([&](int32_t, const std::string& message) {
      std::lock_guard<std::mutex> lock(said_mutex);
      said.push_back(message);
    });
    constexpr size_t kBatch = CRPerformaceMonitor::kBatch + 1;
    test_support::Gate blocked;
    std::atomic<size_t> calls{0};
    auto options = Options(1000);
    options.sample = [&](const CRPerformaceMonitor::Pause& pause) {
      const size_t call = ++calls;
      // The samples of the second batch find the disk full, those of the
      // third find room again.
      if (call == kBatch + 1) {
        EXPECT_TRUE(test_support::FillFileSystem(folder, "filler"));
      }
      if (call == 2 * kBatch + 1) {
        EXPECT_TRUE(std::filesystem::remove(filler));
      }
      if (call == 2 * kBatch + 10) {
        blocked.Open();
        pause(std::chrono::minutes(10));
      }
      CRPerformaceItem item;
      item.logTime = std::to_string(call);
      item.cpuUsage = 1.5;
      return item;
    };
    CRPerformaceMonitor monitor(options);
    monitor.setUserId("u-7");
    monitor.setGameId("1001");
    monitor.startLog();
    ASSERT_TRUE(blocked.Wait());
    monitor.stopLog();
    CRLog::sharedInstance().setLogHandler({});

    const std::regex line_re("(\\d+),2,u-7,1001,0,0,1\\.500000,0\\.000000,0\\.000000");
    std::vector<size_t> numbers;
    for (const std::string& line : Lines(LogFile())) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_re)) << "a torn line: " << line;
      numbers.push_back(std::stoul(m[1]));
    }
    // The first batch and the samples after the room came back, whole; of
    // the second, the first few that fitted.
    size_t second = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (i > 0) {
        ASSERT_GT(numbers[i], numbers[i - 1]);
      }
      if (numbers[i] > kBatch && numbers[i] <= 2 * kBatch) ++second;
    }
    ASSERT_GE(numbers.size(), kBatch + 9);
    EXPECT_EQ(numbers[kBatch - 1], kBatch);
    EXPECT_EQ(numbers[kBatch + second], 2 * kBatch + 1);
    EXPECT_EQ(numbers.back(), 2 * kBatch + 9);
    const std::string lost = "write performance log err : No space left on device (" +
                             std::to_string(kBatch - second) + " of " + std::to_string(kBatch) + " samples lost)";
    std::lock_guard<std::mutex> lock(said_mutex);
    EXPECT_NE(std::find(said.begin(), said.end(), lost), said.end()) << lost << "\n" << ::testing::PrintToString(said);
  });
}

TEST_F(MonitorTest, OldLogsGoToTheTrash) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_.File("logs"));
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* name;
    std::time_t age;
    bool trashed;
  };
  const Case cases[] = {
      {"old.log", 4 * 86400, true},
      {"old.txt", 4 * 86400, false},
      {"recent.log", 2 * 86400, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir_.File("logs") + "/" + c.name;
    ASSERT_TRUE(test_support::WriteFile(path, "x"));
    struct utimbuf times {now - c.age, now - c.age};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  auto options = Options(1000);
  options.now = [now] { return now; };
  CRPerformaceMonitor monitor(options);
  monitor.cleanOldFile();
  const std::string trash = std::string(std::getenv("HOME")) + "/.local/share/Trash";
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(dir_.File("logs") + "/" + c.name), !c.trashed) << c.name;
    EXPECT_EQ(fs::exists(trash + "/files/" + c.name), c.trashed) << c.name;
    EXPECT_EQ(fs::exists(trash + "/info/" + std::string(c.name) + ".trashinfo"), c.trashed) << c.name;
  }
}

}  // namespace
