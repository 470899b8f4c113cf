// The reporter's logger: filter, ring, sinks, console capture, and a caller
// that is never held up by a stalled sink.
#include "kravik/krv_logger.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

#include "kravik/krv_config.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

// A sink that keeps what it receives.
class Collector : public KRVLoggerDelegate {
 public:
  void logMessage(const KRVLogMessage& m) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(m.message);
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

TEST(KRVLogger, ThresholdsFromThePublicLevels) {
  EXPECT_EQ(KRVLogger::logLevel(), 2u);
  EXPECT_FALSE(KRVLogger::isLoggable(KRVLogLevelInfo));
  EXPECT_TRUE(KRVLogger::isLoggable(KRVLogLevelWarning));
  KravikLog::initLogger(3, false);
  EXPECT_TRUE(KRVLogger::isLoggable(KRVLogLevelInfo));
  EXPECT_FALSE(KRVLogger::isLoggable(KRVLogLevelDebug));
  KravikLog::initLogger(7, false);
  EXPECT_EQ(KRVLogger::logLevel(), 16u);
  EXPECT_TRUE(KRVLogger::isLoggable(KRVLogLevelVerbose));
  KravikLog::initLogger(0, false);
  EXPECT_FALSE(KRVLogger::isLoggable(KRVLogLevelError));
  EXPECT_TRUE(KRVLogger::isLoggable(KRVLogLevelSDK));
}

TEST(KRVLogger, MessagesReachTheSinksAndTheRingOnlyWhenLoggable) {
  auto collector = std::make_shared<Collector>();
  KravikLog::initLogger(3, false);
  KRVLogger::addLogger(collector);
  KRVDFTLogger::defaultLogger()->clear();
  EXPECT_FALSE(KRVLogger::logs().has_value());  // the public interface was not used yet
  KravikLog::log("info line");
  KravikLog::levelLogs(4, "debug line");  // above the threshold
  KRVLog(2, "warning %d", 7);
  KRVLogger::flushForTesting();
  EXPECT_EQ(collector->texts(), (std::vector<std::string>{"info line", "warning 7"}));
  std::optional<std::string> logs = KRVLogger::logs();
  ASSERT_TRUE(logs);
  EXPECT_NE(logs->find("- I KRVLog: info line\r\n"), std::string::npos);
  EXPECT_NE(logs->find("- W KRVLog: warning 7"), std::string::npos);

  KRVLogger::setLogUrgentMode(true);
  KravikLog::levelLogs(2, "dropped");
  KRVConstants::levelLog(0, "sdk line");
  KRVLogger::flushForTesting();
  EXPECT_EQ(collector->texts().back(), "sdk line");
  EXPECT_EQ(collector->texts().size(), 3u);

  KRVLogger::setLogUrgentMode(false);
  KravikLog::initLogger(0, false);  // no sink is left
  KRVConstants::levelLog(0, "to nobody");
  KRVLogger::flushForTesting();
  EXPECT_EQ(collector->texts().size(), 3u);
}

// The formatted entry points: a format is formatted only for a severity that
// passes, and the public level 0 or no format logs nothing.
void LogThroughTheArgumentList(uint64_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KRVLogv(level, format, args);
  va_end(args);
}

TEST(KRVLogger, FormattedEntryPointsLogWhatPassesTheFilter) {
  auto collector = std::make_shared<Collector>();
  KravikLog::initLogger(3, false);  // Info and above
  KRVLogger::addLogger(collector);
  KRVLogger::level(KRVLogLevelInfo, "/src/Game.cc", "start", 12, "", "%s at %d", "start", 5);
  KRVLogger::level(KRVLogLevelDebug, nullptr, nullptr, 0, "", "%s", "too fine");
  LogThroughTheArgumentList(2, "warning %d of %s", 3, "4");
  LogThroughTheArgumentList(0, "level zero %d", 1);
  LogThroughTheArgumentList(5, nullptr);
  KRVLogger::flushForTesting();
  EXPECT_EQ(collector->texts(), (std::vector<std::string>{"start at 5", "warning 3 of 4"}));
}

// A message the filter does not keep is not formatted: its arguments are
// never read. Here the text argument lies where the process may not read,
// so formatting it would end the process.
TEST(KRVLoggerDeathTest, AMessageTheFilterDropsIsNotFormatted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  const char* unreadable = static_cast<const char*>(page);
  EXPECT_EXIT(
      {
        KravikLog::initLogger(3, false);  // Info and above
        KRVLog(4, "%s", unreadable);
        LogThroughTheArgumentList(5, "%s", unreadable);
        KRVLogger::level(KRVLogLevelDebug, nullptr, nullptr, 0, "", "%s", unreadable);
        std::exit(KRVLogger::isLogUserActivied() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  munmap(page, 4096);
}

// The ring and the standard-output sink run on a queue made with them.
TEST(KRVAbstraceLogger, ASinkRunsOnTheQueueMadeWithItUntilGivenAnother) {
  KRVAbstraceLogger sink;
  EXPECT_EQ(sink.loggerName(), "KRVAbstraceLogger");
  EXPECT_FALSE(sink.isOnGlobalLoggingQueue());
  std::shared_ptr<KRVSerialQueue> own = sink.loggerQueue();
  ASSERT_TRUE(own);
  EXPECT_FALSE(sink.isOnInternalLoggerQueue());
  bool inside = false;
  own->sync([&] { inside = sink.isOnInternalLoggerQueue(); });
  EXPECT_TRUE(inside);
  auto other = std::make_shared<KRVSerialQueue>("other");
  sink.setLoggerQueue(other);
  EXPECT_EQ(sink.loggerQueue(), other);
  other->sync([&] { inside = sink.isOnInternalLoggerQueue(); });
  EXPECT_FALSE(inside);
  EXPECT_NE(KRVDFTLogger::defaultLogger()->loggerQueue(), nullptr);
}

TEST(KRVDFTLogger, KeepsAtMost200EntriesAndFewerThan30000Characters) {
  auto ring = KRVDFTLogger::defaultLogger();
  ring->clear();
  for (int i = 0; i < 201; ++i) ring->addLog("entry " + std::to_string(i));
  EXPECT_EQ(ring->count(), 161u);
  EXPECT_EQ(ring->logs().substr(0, 9), "entry 40\r");

  ring->addLog(std::string(30000, 'x'));
  EXPECT_EQ(ring->count(), 0u);
  ring->addLog(std::string(29999, 'y'));
  EXPECT_EQ(ring->count(), 1u);
  ring->addLog("z");
  EXPECT_EQ(ring->count(), 1u);
  EXPECT_EQ(ring->logs(), "z");
}

TEST(KRVLogMessage, TagsAndLines) {
  KRVLogMessage with_file("m", 4, "/a/b/Foo.ext", "f", 3, "");
  EXPECT_EQ(with_file.logTag(), "Foo");
  KRVLogMessage bare("m", 4, nullptr, nullptr, 0, "");
  EXPECT_EQ(bare.logTag(), "KRVLog");
  KRVLogMessage tagged("m", 1, "/a/Foo.ext", nullptr, 0, "T");
  EXPECT_EQ(tagged.logTag(), "T");
  KRVLogMessage m("hello", 8, nullptr, nullptr, 0, "");
  m.threadId = "1234567890";
  std::string line = KRVSTDLogger::formatLine(m, "prog", "42");
  EXPECT_NE(line.find(" prog[42:12345678] <Debug>: [KRVLog] hello\n"), std::string::npos);
  EXPECT_EQ(line.find("123456789"), std::string::npos);
  struct {
    uint64_t level;
    int store;
    const char* text;
  } levels[] = {{1, 3, "x"}, {2, 4, "x"}, {4, 4, "<Info> x"}, {8, 5, "<Debug> x"}, {16, 5, "<Verbose> x"}, {32, 5, "x"}};
  for (auto l : levels) {
    KRVLogMessage lm("x", l.level, nullptr, nullptr, 0, "");
    EXPECT_EQ(KRVASLLogger::storeLevel(l.level), l.store);
    EXPECT_EQ(KRVASLLogger::storeText(lm), l.text);
  }
}

TEST(KRVConsoleLog, ReadsBackThisProcessesLinesOnly) {
  KRVASLLogger::defaultLogger()->logMessage(KRVLogMessage("mine", 4, nullptr, nullptr, 0, ""));
  // A line of another process in the same store.
  KRVConsoleRecord other;
  other.pid = std::to_string(::getpid() + 1);
  other.message = "theirs";
  std::string store = test_support::ReadFile(KRVConsoleStore::defaultPath());
  ASSERT_TRUE(test_support::WriteFile(KRVConsoleStore::defaultPath(), store + KRVConsoleStore::encodeLine(other)));
  KRVPrint("[Kravik][Error] line\twith tab\nand newline");

  std::vector<KRVConsoleLog> mine = KRVConsoleLog::allLogMessagesForCurrentProcess();
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].messageText, "<Info> mine");
  EXPECT_EQ(mine[1].messageText, "[Kravik][Error] line\twith tab\nand newline");
  EXPECT_EQ(KRVConsoleLog::searchResultOfLog("<INFO>").size(), 1u);
  std::string logs = KRVConsoleLog::logs();
  EXPECT_NE(logs.find("]: <Info> mine\r\n"), std::string::npos);
  EXPECT_EQ(logs.find("theirs"), std::string::npos);
}

TEST(KRVConsoleLog, TextIsBoundedAndOldestFirst) {
  std::vector<KRVConsoleLog> records(300);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].messageText = std::to_string(i) + std::string(200, '.');
    records[i].PID = "1";
  }
  std::string text = KRVConsoleLog::logsOf(records);
  EXPECT_LE(text.size(), 30000u);
  EXPECT_EQ(text.rfind("299"), text.rfind("]: 299") + 3);
  size_t first = text.find("]: ") + 3;
  int oldest = std::stoi(text.substr(first, 3));
  EXPECT_GE(oldest, 100);  // never older than the last 200
  EXPECT_LT(text.find("]: " + std::to_string(oldest)), text.find("]: 299"));
}

// A sink that never returns until released: callers go on, and what does
// not fit the queue is dropped and counted.
class StalledSink : public KRVLoggerDelegate {
 public:
  void logMessage(const KRVLogMessage&) override { release.Wait(); }
  test_support::Gate release;
};

TEST(KRVLogger, AStalledSinkNeverHoldsUpTheCaller) {
  auto sink = std::make_shared<StalledSink>();
  KravikLog::initLogger(1, false);
  KRVLogger::addLogger(sink);
  for (int i = 0; i < 3000; ++i) KRVLogger::log("flood", KRVLogLevelError, nullptr, nullptr, 0, "");
  EXPECT_GE(KRVLogger::droppedMessageCount(), 1000u);
  sink->release.Open();
  KRVLogger::flushForTesting();
}

}  // namespace
}  // namespace kravik
