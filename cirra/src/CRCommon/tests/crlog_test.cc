// The logger: record format, the file's life, the level filter of console
// and handler, and many threads writing at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "CRLog.h"
#include "test_support/child_process.h"
#include "test_support/forked_child.h"
#include "test_support/lost_records.h"
#include "test_support/mount_namespace.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDir;

std::vector<std::string> SplitRecords(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    out.push_back(text.substr(start, at - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));  // a torn tail
  return out;
}

TEST(CRLogFormatTest, FileRecordsAndNames) {
  struct Case {
    std::string time, file;
    int line;
    std::string level, message, record;
  } cases[] = {
      {"2026-12-13 20-01-02.003", "CRUtils.mm", 42, "INFO", "hello", "[2026-12-13 20-01-02.003][CRUtils.mm(42)][INFO] hello\r\n"},
      {"t", "", 0, "ERRO", "", "[t][(0)][ERRO] \r\n"},
      {"t", "a.cc", -1, "VERB", "x\r\n", "[t][a.cc(-1)][VERB] x\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CRLog::FileRecord(c.time, c.file, c.line, c.level, c.message), c.record);

  EXPECT_EQ(CRLog::getFileName("a/b/name.ext"), "name.ext");
  EXPECT_EQ(CRLog::getFileName("/name.ext"), "name.ext");
  EXPECT_EQ(CRLog::getFileName("name.ext"), "");
  EXPECT_EQ(CRLog::getFileName("dir/"), "");
  EXPECT_EQ(CRLog::getFileName(nullptr), "");

  const char* names[] = {"VERB", "DEBG", "INFO", "WARN", "ERRO", "FATA", ""};
  for (uint64_t level = 0; level <= 6; ++level) EXPECT_EQ(CRLog::LevelName(level), names[level]);

  EXPECT_TRUE(std::regex_match(CRLog::getCurrentTime(),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.\d{3})")));
  EXPECT_EQ(CRLog::LogFilePath(),
            std::string(getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/crlog_test.log");
}

TEST(CRLogFileTest, EachRunBeginsAFreshPrivateFile) {
  TempDir dir;
  const std::string path = dir.File("app.log");
  ASSERT_TRUE(test_support::WriteFile(path, "an earlier run's records\r\n"));
  chmod(path.c_str(), 0644);
  {
    CRLog log(path);
    log.writeLog2File("one\r\n");
  }
  EXPECT_EQ(ReadFile(path), "Log Begin...\r\none\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever stands where the log file should be, the logger neither waits
// on it, writes through it nor empties what a link names: it is moved
// aside, and the fresh file says where to on its second line.
TEST(CRLogFileTest, WhatIsNoLogFileIsMovedAsideAndAFreshFileBegun) {
  struct Shape {
    const char* name;
    std::function<void(const TempDir&, const std::string& path)> make;
    const char* kind;
  };
  const Shape shapes[] = {
      {"a FIFO", [](const TempDir&, const std::string& path) { mkfifo(path.c_str(), 0600); }, "(a FIFO)"},
      {"a link to another file",
       [](const TempDir& dir, const std::string& path) {
         test_support::WriteFile(dir.File("kept"), "kept");
         symlink(dir.File("kept").c_str(), path.c_str());
       },
       "(a symbolic link)"},
      {"a directory", [](const TempDir&, const std::string& path) { mkdir(path.c_str(), 0700); }, "(a directory)"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const std::string path = dir.File("app.log");
    shape.make(dir, path);
    // In a copy of this process: a logger that waited would end the case
    // at the deadline instead of hanging the test.
    test_support::ForkedChild logger([&path] {
      CRLog log(path);
      // More than a FIFO's buffer holds.
      for (int i = 0; i < 2000; ++i) log.writeLog2File(std::string(100, 'x') + "\r\n");
      return 0;
    });
    ASSERT_TRUE(test_support::ExitedWith(logger.Wait(std::chrono::seconds(60)), 0));
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string text = ReadFile(path);
    const std::string second_line = text.substr(0, text.find("xxx"));
    EXPECT_EQ(text.rfind("Log Begin...\r\n", 0), 0u);
    EXPECT_NE(second_line.find("[WARN] the log file " + path + ": not a regular file " + shape.kind +
                               "; moved aside to " + path + ".corrupt-1"),
              std::string::npos)
        << second_line;
    EXPECT_EQ(lstat((path + ".corrupt-1").c_str(), &st), 0);
    if (std::string(shape.name) == "a link to another file") {
      EXPECT_EQ(ReadFile(dir.File("kept")), "kept");
    }
  }
}

TEST(CRLogFileTest, WithoutItsFolderOnlyTheConsoleAndHandlerWork) {
  TempDir dir;
  const std::string path = dir.File("missing/app.log");
  CRLog log(path);
  std::vector<std::string> seen;
  log.setLogHandler([&](int32_t, const std::string& m) { seen.push_back(m); });
  log.logFormat(CRLog::kInfo, "still %s", "here");
  log.writeLog2File("lost\r\n");
  EXPECT_EQ(seen, std::vector<std::string>{"still here"});
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

// However much a program logs, its log takes two files of at most 8 MiB of
// records each: the one named and the one before it.
TEST(CRLogFileTest, TheFileStopsAtItsCapAndMovesToOneOldFile) {
  constexpr size_t kCap = 0x800000;
  const size_t opening = std::string("Log Begin...\r\n").size();
  TempDir dir;
  const std::string path = dir.File("app.log");
  const std::string old_path = dir.File("app.old.log");
  EXPECT_EQ(CRLog::OldLogFilePath(path), old_path);
  EXPECT_EQ(CRLog::OldLogFilePath(dir.File("app")), dir.File("app.old"));
  CRLog log(path);
  // About 20 MiB of numbered records: the file moves aside twice.
  const std::string filler(1000, 'r');
  constexpr int kRecords = 20000;
  for (int i = 0; i < kRecords; ++i) log.writeLog2File(std::to_string(i) + " " + filler + "\r\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{path, old_path})) << "one old file, no more";
  const std::string text = ReadFile(path), old_text = ReadFile(old_path);
  EXPECT_LE(text.size(), kCap + opening);
  EXPECT_LE(old_text.size(), kCap + opening);
  EXPECT_GT(old_text.size(), kCap - 2000) << "full when it was moved";
  // The newest records, in order, the newest file continuing the old one.
  auto records = SplitRecords(old_text), newer = SplitRecords(text);
  ASSERT_GT(records.size(), 1u);
  ASSERT_GT(newer.size(), 1u);
  EXPECT_EQ(records[0], "Log Begin...");
  EXPECT_EQ(newer[0], "Log Begin...");
  records.insert(records.end(), newer.begin() + 1, newer.end());
  int expected = std::stoi(records[1]);
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i] == "Log Begin...") continue;
    ASSERT_EQ(std::stoi(records[i]), expected++) << i;
  }
  EXPECT_EQ(expected, kRecords);
}

// One record takes at most 1 MiB of a file, the rest cut: a huge record
// neither moves a file of few records over the old one's, nor is moved
// itself over them by the record after it. Over 7 MiB of the records
// before it stay.
TEST(CRLogFileTest, ALongRecordIsCutAndPushesNoHistoryOut) {
  constexpr size_t kCap = 0x800000;
  constexpr size_t kRecordCap = kCap / 8;
  const size_t opening = std::string("Log Begin...\r\n").size();
  struct Case {
    const char* name;
    size_t history;  // bytes of records in the file after it first moved aside
    size_t record;   // the long record's length
  };
  const Case cases[] = {
      {"a file with room, a record longer than the cap", 2 << 20, 9 << 20},
      {"a nearly full file, a record longer than the cap", kCap - (512 << 10), 9 << 20},
      {"a half full file, a record shorter than the cap", 4 << 20, 5 << 20},
  };
  const std::string filler(1000, 'r');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("app.log"), old_path = CRLog::OldLogFilePath(path);
    CRLog log(path);
    int numbered = 0;
    auto write_numbered = [&] { log.writeLog2File(std::to_string(numbered++) + " " + filler + "\r\n"); };
    while (access(old_path.c_str(), F_OK) != 0) write_numbered();
    for (size_t written = 0; written < c.history; written += filler.size() + 8) write_numbered();

    log.writeLog2File(std::string(c.record, 'h') + "\r\n");
    log.writeLog2File("after\r\n");

    const std::string old_text = ReadFile(old_path), text = ReadFile(path);
    EXPECT_LE(old_text.size(), kCap + opening);
    EXPECT_LE(text.size(), kCap + opening);
    auto records = SplitRecords(old_text), newer = SplitRecords(text);
    records.insert(records.end(), newer.begin(), newer.end());
    records.erase(std::remove(records.begin(), records.end(), "Log Begin..."), records.end());
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back(), "after");
    const std::string& cut = records[records.size() - 2];
    EXPECT_TRUE(cut == std::string(kRecordCap - 8, 'h') + " [...]") << "the long record, " << cut.size() << " bytes";
    // The newest numbered records before it, in order, none missing.
    const size_t kept = records.size() - 2;
    size_t kept_bytes = 0;
    for (size_t i = 0; i < kept; ++i) {
      ASSERT_EQ(std::stoi(records[i]), numbered - static_cast<int>(kept - i)) << i;
      kept_bytes += records[i].size() + 2;
    }
    EXPECT_GT(kept_bytes, kCap - kRecordCap) << "bytes of records kept before the long one";
  }
}

// A full disk: the log's folder on a small file system of its own, filled
// and then given room again. A record the file could take only part of is
// cut off again, so the file holds whole records only, and the first
// record written once there is room is preceded by one that counts the
// records lost.
TEST(CRLogFileTest, AFullDiskCostsWholeRecordsAndTheirCountIsTold) {
  TempDir dir;
  test_support::RunInMountNamespace([&] {
    const std::string folder = dir.File("logs");
    ASSERT_TRUE(test_support::MountTmpfs(folder, 64 * 1024));
    const std::string path = folder + "/app.log";
    CRLog log(path);
    constexpr int kBefore = 10;
    constexpr int kDuring = 40;
    const std::string filler(1000, 'r');
    int numbered = 0;
    for (; numbered < kBefore; ++numbered) log.writeLog2File(std::to_string(numbered) + " " + filler + "\r\n");
    ASSERT_TRUE(test_support::FillFileSystem(folder, "filler"));
    for (; numbered < kBefore + kDuring; ++numbered) log.writeLog2File(std::to_string(numbered) + " " + filler + "\r\n");
    ASSERT_TRUE(std::filesystem::remove(folder + "/filler"));
    log.writeLog2File("after\r\n");

    const std::vector<std::string> records = SplitRecords(ReadFile(path));
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front(), "Log Begin...");
    EXPECT_EQ(records.back(), "after");
    const std::regex count_record(
        "\\[[^\\]]+\\]\\[CRLog\\.cc\\(\\d+\\)\\]\\[ERRO\\] the log file could not take (\\d+) records "
        "\\(No space left on device\\)");
    // Between them: whole numbered records in order, and the records that
    // count those lost; the last of them right before the first record
    // written with room again.
    EXPECT_TRUE(std::regex_match(records[records.size() - 2], count_record)) << records[records.size() - 2];
    test_support::ExpectKeptOrTold({records.begin() + 1, records.end() - 1}, filler, count_record, kBefore,
                                   kBefore + kDuring);
  });
}

// A file that cannot be begun again when it moves aside at its cap (its
// folder gone for a while) stops no later record: each tries again, the
// records meanwhile are counted, and once a file is begun the first record
// it takes is preceded by the count. A statement below the console's
// minimum is still made meanwhile, and counted.
TEST(CRLogFileTest, AFailedMoveAsideIsTriedAgainAtTheNextRecordAndItsLossTold) {
  constexpr size_t kCap = 0x800000;
  constexpr size_t kRecordCap = kCap / 8;
  TempDir dir;
  const std::string folder = dir.File("logs"), away = dir.File("logs away");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string path = folder + "/app.log";
  CRLog log(path);
  // Eight records of the most a record takes fill the file to its cap; the
  // next record moves it aside.
  const auto big = [](int n) {
    std::string record = std::to_string(n) + " ";
    record.resize(kRecordCap - 2, 'r');
    return record + "\r\n";
  };
  for (int i = 0; i < 8; ++i) log.writeLog2File(big(i));
  std::filesystem::rename(folder, away);
  log.writeLog2File("lost 1\r\n");
  EXPECT_TRUE(log.takesStatement(CRLog::kVerb)) << "a statement below the minimum made nothing";
  log.logStatement(CRLog::kVerb, "src/a.cc", 9, "lost %d", 2);
  EXPECT_FALSE(std::filesystem::exists(folder));

  std::filesystem::rename(away, folder);
  log.writeLog2File("after\r\n");
  log.writeLog2File("and on\r\n");

  // The full file is the old one now, whole; the new one tells of the
  // two records lost and goes on.
  const std::vector<std::string> old_records = SplitRecords(ReadFile(CRLog::OldLogFilePath(path)));
  ASSERT_EQ(old_records.size(), 9u);
  EXPECT_EQ(old_records[0], "Log Begin...");
  EXPECT_EQ(old_records[8].substr(0, 2), "7 ");
  const std::vector<std::string> records = SplitRecords(ReadFile(path));
  ASSERT_EQ(records.size(), 4u) << ReadFile(path).substr(0, 400);
  EXPECT_EQ(records[0], "Log Begin...");
  EXPECT_TRUE(std::regex_match(records[1], std::regex("\\[[^\\]]+\\]\\[CRLog\\.cc\\(\\d+\\)\\]\\[ERRO\\] the log file could not "
                                                      "take 2 records \\(No such file or directory\\)")))
      << records[1];
  EXPECT_EQ(records[2], "after");
  EXPECT_EQ(records[3], "and on");
}

TEST(CRLogLevelTest, TheMinimumFiltersConsoleAndHandlerNotTheFile) {
  TempDir dir;
  const std::string path = dir.File("app.log");
  CRLog log(path);
  std::vector<std::pair<int32_t, std::string>> seen;
  log.setLogHandler([&](int32_t level, const std::string& m) { seen.emplace_back(level, m); });
  EXPECT_EQ(log.minimumLogLevel(), CRLog::kInfo);

  log.logStatement(CRLog::kVerb, "src/a.cc", 7, "quiet %d", 1);
  log.logStatement(CRLog::kWarn, "src/a.cc", 8, "loud %d", 2);
  log.logFormat(6, "beyond the levels");
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, std::string>>{{3, "loud 2"}}));

  auto records = SplitRecords(ReadFile(path));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "Log Begin...");
  EXPECT_TRUE(std::regex_match(records[1], std::regex(R"(\[[^\]]+\]\[a\.cc\(7\)\]\[VERB\] quiet 1)"))) << records[1];
  EXPECT_TRUE(std::regex_match(records[2], std::regex(R"(\[[^\]]+\]\[a\.cc\(8\)\]\[WARN\] loud 2)"))) << records[2];

  log.setMinimumLogLevel(9);
  EXPECT_EQ(log.minimumLogLevel(), CRLog::kFata);
  log.logFormat(CRLog::kErro, "filtered");
  log.logFormat(CRLog::kFata, "passes");
  log.setLogHandler(nullptr);
  log.logFormat(CRLog::kFata, "no handler");
  EXPECT_EQ(seen.back(), (std::pair<int32_t, std::string>{5, "passes"}));
  EXPECT_EQ(seen.size(), 2u);
}

// The statements of the process's logger look at the level before they
// evaluate their arguments: one that writes nothing costs nothing of what
// its arguments would take to make (a peer's value described in full, for
// a trace nobody sees). The file takes every statement when it is open,
// and a console trace never reaches it. Each case runs in a process of its
// own, whose logger made its file (or found no folder for it) at first use.
struct StatementCase {
  const char* name;
  std::function<void(const std::function<int()>& argument)> statement;
  int evaluated_without_file, evaluated_with_file;
};

const std::vector<StatementCase>& StatementCases() {
  static const std::vector<StatementCase> cases = {
      {"trace below the minimum", [](const auto& a) { CR_LOG_CONSOLE(CRLog::kDebg, "%d", a()); }, 0, 0},
      {"trace at the minimum", [](const auto& a) { CR_LOG_CONSOLE(CRLog::kInfo, "%d", a()); }, 1, 1},
      {"trace beyond the levels", [](const auto& a) { CR_LOG_CONSOLE(6, "%d", a()); }, 0, 0},
      {"statement below the minimum", [](const auto& a) { CR_LOG_DEBG("%d", a()); }, 0, 1},
      {"statement at the minimum", [](const auto& a) { CR_LOG_INFO("%d", a()); }, 1, 1},
      {"statement above it", [](const auto& a) { CR_LOG_FATA("%d", a()); }, 1, 1},
  };
  return cases;
}

void RunStatementCases(bool with_file) {
  const std::string folder = std::string(getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  if (with_file) std::filesystem::create_directories(folder);
  ASSERT_EQ(std::filesystem::exists(folder), with_file);
  int records = 0;
  for (const StatementCase& c : StatementCases()) {
    SCOPED_TRACE(c.name);
    int evaluated = 0;
    c.statement([&] { return ++evaluated; });
    EXPECT_EQ(evaluated, with_file ? c.evaluated_with_file : c.evaluated_without_file);
    if (with_file && std::string(c.name).rfind("statement", 0) == 0) ++records;
  }
  if (with_file) {
    EXPECT_EQ(SplitRecords(ReadFile(CRLog::LogFilePath())).size(), 1u + records) << "the opening line and each statement";
  }
}

TEST(CRLogStatementTest, WithoutAFileAStatementBelowTheMinimumEvaluatesNothing) { RunStatementCases(false); }

TEST(CRLogStatementTest, WithAFileEveryStatementIsWrittenAndATraceBelowTheMinimumEvaluatesNothing) {
  RunStatementCases(true);
}

// A family of statements a peer can make at will writes while its budget
// of log bytes holds anything: an ordinary pace line by line however long
// it lasts, a flood its first 32 KiB and then a line now and then, each
// telling how many times were held back before it.
TEST(CRLogLimitTest, AnOrdinaryPaceWholeAFloodWithinItsBytesWithTheCountHeldBack) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    int times;
    CRLogLimit::Clock::duration every;
    std::size_t bytes;  // each time written
    int written;
  } cases[] = {
      // A channel status a second for ten minutes: one of its lines.
      {"a 250-byte line a second for 10 minutes", 600, 1s, 250, 600},
      {"a burst of 100 lines of 300 bytes", 100, 0s, 300, 100},
      // 32 KiB, then 291 bytes a second: a line every 3.4 s for 20 s.
      {"1,000 lines of 1,000 bytes 20 ms apart", 1000, 20ms, 1000, 33 + 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRLogLimit::Clock::time_point now{};
    CRLogLimit limit([&] { return now; });
    int written = 0;
    uint64_t told = 0;
    for (int i = 0; i < c.times; ++i, now += c.every) {
      uint64_t held = 99;
      if (!limit.pass(&held)) continue;
      ++written;
      told += held;
      limit.spent(c.bytes);
    }
    EXPECT_EQ(written, c.written);
    // An hour later every time held back is told by the next line.
    now += 1h;
    uint64_t held = 0;
    ASSERT_TRUE(limit.pass(&held));
    EXPECT_EQ(static_cast<int>(told + held), c.times - written);
  }
}

// Times held back are counted without the lock while the budget is in
// debt: from many threads at once, every time is written or counted, none
// lost.
TEST(CRLogLimitTest, TimesFromManyThreadsAreEachWrittenOrCounted) {
  using namespace std::chrono_literals;
  std::atomic<CRLogLimit::Clock::rep> ticks{0};
  CRLogLimit limit([&] { return CRLogLimit::Clock::time_point(CRLogLimit::Clock::duration(ticks.load())); });
  constexpr int kThreads = 8;
  constexpr int kTimes = 10000;
  std::atomic<uint64_t> written{0}, told{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTimes; ++i) {
        uint64_t held = 0;
        if (limit.pass(&held)) {
          ++written;
          told += held;
          limit.spent(1000);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 32 KiB of 1,000-byte lines, and those that passed beside the last one.
  EXPECT_GE(written.load(), 33u);
  EXPECT_LE(written.load(), 33u + kThreads);
  ticks = std::chrono::duration_cast<CRLogLimit::Clock::duration>(1h).count();
  uint64_t held = 0;
  ASSERT_TRUE(limit.pass(&held));
  EXPECT_EQ(written.load() + told.load() + held, static_cast<uint64_t>(kThreads) * kTimes);
}

TEST(CRLogStatementTest, ALimitedStatementWritesUntilItsBudgetIsSpent) {
  std::filesystem::create_directories(std::string(getenv("HOME")) +
                                      "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client");
  const std::size_t before = ReadFile(CRLog::LogFilePath()).size();
  for (int i = 0; i < 5000; ++i) CR_LOG_LIMITED(CRLog::kErro, "refused %d", i);
  const std::string log = ReadFile(CRLog::LogFilePath());
  const auto records = SplitRecords(log);
  EXPECT_GT(records.size(), 200u);
  EXPECT_LT(records.size(), 1000u);
  EXPECT_NE(records.back().find("refused "), std::string::npos) << records.back();
  // The burst and at most one record past it.
  EXPECT_LE(log.size() - before, (32u << 10) + 256);
}

// Eight threads write records past the 8 MiB cap, where the full file is
// moved aside: every record arrives once and whole, in the old file or the
// new one.
TEST(CRLogConcurrencyTest, RecordsFromManyThreadsNeverInterleaveOrGetLost) {
  TempDir dir;
  const std::string path = dir.File("app.log");
  CRLog log(path);
  constexpr int kThreads = 8;
  constexpr int kRecords = 6000;
  const std::string filler(170, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        log.logStatement(CRLog::kVerb, "src/worker.cc", t, "thread %d record %05d %s", t, i, filler.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::string old_text = ReadFile(CRLog::OldLogFilePath(path));
  ASSERT_GT(old_text.size(), 0x800000u - 300);
  auto records = SplitRecords(old_text);
  auto newer = SplitRecords(ReadFile(path));
  ASSERT_FALSE(newer.empty());
  EXPECT_EQ(newer[0], "Log Begin...");
  records.insert(records.end(), newer.begin() + 1, newer.end());
  ASSERT_EQ(records.size(), 1u + kThreads * kRecords);
  std::vector<int> next(kThreads, 0);
  const std::regex shape(R"(\[[^\]]+\]\[worker\.cc\((\d)\)\]\[VERB\] thread (\d) record (\d{5}) x{170})");
  for (size_t i = 1; i < records.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(records[i], m, shape)) << "record " << i << ": " << records[i].substr(0, 80);
    int t = std::stoi(m[2]);
    ASSERT_EQ(std::stoi(m[1]), t);
    // Each thread's records in its own order, none missing.
    ASSERT_EQ(std::stoi(m[3]), next[t]++);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kRecords);
}

// The shared logger of a program in a bundle: the client's log folder and
// the bundle identifier name the file; a second run empties it.
TEST(CRLogSharedInstanceTest, AProgramLogsIntoTheClientsFolderUnderItsBundleId) {
  const std::string folder = std::string(getenv("HOME")) + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/com.brinmoor.cirra.test.CRCommonProbe.log";
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    test_support::ChildProcess probe({CRCOMMON_PROBE, "log", "2"}, dir.File("out"), dir.File("err"));
    ASSERT_TRUE(test_support::ExitedWith(probe.Wait(std::chrono::seconds(60)), 0));
    auto records = SplitRecords(ReadFile(file));
    ASSERT_EQ(records.size(), 7u) << "run " << run;
    EXPECT_EQ(records[0], "Log Begin...");
    EXPECT_NE(records[1].find("[crcommon_probe.cc("), std::string::npos);
    EXPECT_NE(records[1].find("[VERB] probe record 0"), std::string::npos);
    EXPECT_NE(records[6].find("[ERRO] probe record 1"), std::string::npos);
    const std::string console = ReadFile(dir.File("err"));
    EXPECT_EQ(console, "[INFO] probe record 0\n[ERRO] probe record 0\n[INFO] probe record 1\n[ERRO] probe record 1\n");
  }
}

}  // namespace
