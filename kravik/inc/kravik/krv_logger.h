#pragma once

// The reporter's own logger: five severities filtered by one process-wide
// threshold, handed on the serial queue "kravik.logging" to every sink (the
// in-memory ring, standard output, the console store).
//
// Threads: any thread may log. A caller never waits for the sinks: at most
// kMaxQueued messages wait on the logging queue; beyond that a message is
// dropped and counted (a stalled sink must not stall the caller, least of
// all the main thread).

#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kravik/krv_console_store.h"
#include "kravik/krv_containers.h"
#include "kravik/krv_serial_queue.h"

namespace kravik {

enum KRVLogLevel : uint64_t {
  KRVLogLevelError = 1,
  KRVLogLevelWarning = 2,
  KRVLogLevelInfo = 4,
  KRVLogLevelDebug = 8,
  KRVLogLevelVerbose = 16,
  KRVLogLevelSDK = 32,  // the reporter's own: passes every filter
};

const char* logLevelName(uint64_t level);
const char* logLevelFullName(uint64_t level);

struct KRVLogMessage {
  KRVLogMessage(std::string message, uint64_t level, const char* file, const char* function, uint64_t line,
                std::string tag);

  std::string message;
  uint64_t level;
  std::string file, fileName, function;
  uint64_t line;
  std::string tag;
  std::string processId, threadId, threadName;
  struct tm timestamp {};
  long milliseconds = 0;

  const std::string& logTag() const;
};

class KRVLoggerDelegate {
 public:
  virtual ~KRVLoggerDelegate() = default;
  virtual void logMessage(const KRVLogMessage& message) = 0;
  virtual void didAddLogger() {}
  virtual void willRemoveLogger() {}
  virtual std::shared_ptr<KRVSerialQueue> loggerQueue() { return nullptr; }
  virtual std::string loggerName() { return std::string(); }
};

// The base of the ring and the standard-output sink: a serial queue made
// with the sink, on which the logger calls it (replaceable; the sink can
// tell whether it runs on the one it was made with).
class KRVAbstraceLogger : public KRVLoggerDelegate {
 public:
  KRVAbstraceLogger();
  void logMessage(const KRVLogMessage&) override {}
  std::shared_ptr<KRVSerialQueue> loggerQueue() override;
  void setLoggerQueue(std::shared_ptr<KRVSerialQueue> queue);
  std::string loggerName() override { return "KRVAbstraceLogger"; }
  bool isOnInternalLoggerQueue() const { return internal_->isCurrent(); }
  bool isOnGlobalLoggingQueue() const { return false; }

 private:
  const std::shared_ptr<KRVSerialQueue> internal_;
  mutable std::mutex mutex_;
  std::shared_ptr<KRVSerialQueue> queue_;
};

// The ring: at most 200 entries and fewer than 30000 characters in all.
class KRVDFTLogger : public KRVAbstraceLogger {
 public:
  static std::shared_ptr<KRVDFTLogger> defaultLogger();
  void logMessage(const KRVLogMessage& message) override;
  std::string loggerName() override { return "kravik.logging.logger"; }
  void addLog(const std::string& entry);
  std::string logs();
  size_t count() const { return entries_.count(); }
  // Empties the ring (tests).
  void clear();

  static std::string formatEntry(const KRVLogMessage& message);

 private:
  KRVSafeMutableArray<std::string> entries_{200};
  int64_t logSize_ = 0;  // guarded by the list's lock
};

class KRVSTDLogger : public KRVAbstraceLogger {
 public:
  static std::shared_ptr<KRVSTDLogger> defaultLogger();
  void logMessage(const KRVLogMessage& message) override;
  std::string loggerName() override { return "kravik.logging.stdlogger"; }
  static std::string formatLine(const KRVLogMessage& message, const std::string& processName,
                                const std::string& processId);
};

// The system-log sink: records go to the console store.
class KRVASLLogger : public KRVLoggerDelegate {
 public:
  static std::shared_ptr<KRVASLLogger> defaultLogger();
  void logMessage(const KRVLogMessage& message) override;
  std::string loggerName() override { return "kravik.logging.asllogger"; }
  // The store level and text of a message.
  static int storeLevel(uint64_t severity);
  static std::string storeText(const KRVLogMessage& message);
};

class KRVLogger {
 public:
  static constexpr int64_t kMaxQueued = 1000;

  static void initLogger(uint64_t threshold, bool printStdout);
  static void setLogLevel(uint64_t level);
  static uint64_t logLevel();
  static bool isLoggable(uint64_t level);
  // Urgent mode lets only the reporter's own level through. Setting it is
  // one atomic store: the crash handler does it.
  static void setLogUrgentMode(bool urgent);
  static void setUserLogActivied(bool activated);
  static bool isLogUserActivied();
  // The ring's text once the public interface has been used, else empty.
  static std::optional<std::string> logs();

  static void log(const std::string& message, uint64_t level, const char* file, const char* function,
                  uint64_t line, const std::string& tag);
  // The same with a printf format: formatted only when the severity passes.
  static void level(uint64_t severity, const char* file, const char* function, uint64_t line, const std::string& tag,
                    const char* format, ...) __attribute__((format(printf, 6, 7)));
  static void queueLogMessage(const KRVLogMessage& message);
  static void addLogger(std::shared_ptr<KRVLoggerDelegate> sink);
  static void removeLogger(std::shared_ptr<KRVLoggerDelegate> sink);
  static void removeAllLoggers();

  // Messages dropped because kMaxQueued were waiting.
  static uint64_t droppedMessageCount();
  // Waits until every message queued so far has reached the sinks.
  static void flushForTesting();
};

// The public log interface (levels 0-5).
class KravikLog {
 public:
  static void initLogger(uint64_t level, bool consolePrint);
  static void log(const std::string& text);  // Info
  static void levelLogs(uint64_t level, const std::string& text);
  static void levelTagLog(uint64_t level, const std::string& tag, const std::string& text);
};

// The public level 0-5 and a printf format; nothing for level 0 or no format.
void KRVLog(uint64_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void KRVLogv(uint64_t level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// This process's records of the console store.
struct KRVConsoleLog {
  int64_t dateSeconds = 0;
  int64_t dateNanoseconds = 0;
  std::string sender, messageText, PID;
  int64_t messageID = 0;

  static std::vector<KRVConsoleLog> allLogMessagesForCurrentProcess();
  static KRVConsoleLog logMessageFromASLMessage(const KRVConsoleRecord& record);
  static std::string logContent(const KRVConsoleLog& record);
  // The last 200 records, at most 30000 characters, oldest first, joined by "\r\n".
  static std::string logs();
  static std::string logsOf(const std::vector<KRVConsoleLog>& records);
  static std::vector<KRVConsoleLog> searchResultOfLog(const std::string& text);
};

}  // namespace kravik
