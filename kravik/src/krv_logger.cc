/*
 * Takes log messages from the calling threads and writes them to a changeable set of sinks: an
 * in-memory ring, standard output or a console store. A message is checked against the level,
 * stamped with the caller's time and thread, counted against a limit and put on one serial logging
 * queue. That queue owns the sink registry, so adding, removing and printing happen in the order
 * they were asked for without a lock. Each sink then writes on its own queue while the logging
 * queue waits. The last part reads records back from the console store and turns them into bounded
 * text or search results.
 */
#include "kravik/krv_logger.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "kravik/krv_config.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_helper.h"

namespace kravik {

// Only exact values match: 3, though it joins the bits of 1 and 2, gives "U".
const char* logLevelName(uint64_t level) {
  switch (level) {
    case 1: return "E";
    case 2: return "W";
    case 4: return "I";
    case 8: return "D";
    case 16: return "V";
    case 32: return "E";
    default: return "U";
  }
}

const char* logLevelFullName(uint64_t level) {
  switch (level) {
    case 1: return "Error";
    case 2: return "Warning";
    case 4: return "Info";
    case 8: return "Debug";
    case 16: return "Verbose";
    default: return "Unknown";
  }
}

// Must run on the logging thread: the time, thread id and thread name are read here, and on the
// logging queue they would describe the queue instead. Null file and function pointers become
// empty strings, since a std::string cannot be built from null.
KRVLogMessage::KRVLogMessage(std::string text, uint64_t lvl, const char* f, const char* fn, uint64_t ln,
                             std::string t)
    : message(std::move(text)), level(lvl), file(f ? f : ""), function(fn ? fn : ""), line(ln), tag(std::move(t)) {
  if (!file.empty()) {
    // Cuts the path to its last part, then drops the last extension: "src/net/peer.cc" gives
    // "peer", and "a.tar.gz" gives "a.tar".
    std::string last = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
    size_t dot = last.find_last_of('.');
    fileName = dot == std::string::npos ? last : last.substr(0, dot);
  }
  processId = std::to_string(::getpid());
  threadId = std::to_string(static_cast<unsigned long long>(::syscall(SYS_gettid)));
  char name[32] = {0};
  // A failure here only leaves threadName empty.
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) threadName = name;
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &timestamp);
  // Whole milliseconds, rounded down: 45678 microseconds give 45.
  milliseconds = static_cast<long>(tv.tv_usec / 1000);
}

// Falls back from the tag to the file name to a fixed name. The result is a reference, which for
// the first two lives only as long as the message.
const std::string& KRVLogMessage::logTag() const {
  static const std::string* kDefault = new std::string("KRVLog");  // used by threads until the very end
  if (!tag.empty()) return tag;
  if (!fileName.empty()) return fileName;
  return *kDefault;
}

// ---- the sinks' base ----

KRVAbstraceLogger::KRVAbstraceLogger() : internal_(std::make_shared<KRVSerialQueue>("")), queue_(internal_) {}

std::shared_ptr<KRVSerialQueue> KRVAbstraceLogger::loggerQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_;
}

// AddOnQueue reads the queue once, when the sink is registered, so a change made later does not
// move a sink that is already in the registry. A null queue makes AddOnQueue create one.
void KRVAbstraceLogger::setLoggerQueue(std::shared_ptr<KRVSerialQueue> queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_ = std::move(queue);
}

// ---- the ring ----

std::shared_ptr<KRVDFTLogger> KRVDFTLogger::defaultLogger() {
  static const std::shared_ptr<KRVDFTLogger> ring(new KRVDFTLogger);
  return ring;
}

// Gives for example "03-07 09:05:02.045 1234 - W peer: text". The month is raised by one because
// tm_mon counts from 0.
std::string KRVDFTLogger::formatEntry(const KRVLogMessage& m) {
  char time[64];
  std::snprintf(time, sizeof time, "%.2d-%.2d %.2d:%.2d:%.2d.%.3ld", m.timestamp.tm_mon + 1, m.timestamp.tm_mday,
                m.timestamp.tm_hour, m.timestamp.tm_min, m.timestamp.tm_sec, m.milliseconds);
  return std::string(time) + " " + m.processId + " - " + logLevelName(m.level) + " " + m.logTag() + ": " + m.message;
}

void KRVDFTLogger::logMessage(const KRVLogMessage& message) { addLog(formatEntry(message)); }

void KRVDFTLogger::addLog(const std::string& entry) {
  // The crash-time log ring keeps its own copy: a crash cannot read this one.
  KRVCrashContext::appendLog(entry);
  // Held until the end, so that logSize_ and the entries change together; logSize_ is the sum of
  // the sizes of the stored entries, without separators.
  entries_.lock();
  const int64_t n = static_cast<int64_t>(entry.size());
  bool keep = true;
  if (n + logSize_ >= 30000) {
    // Drops the oldest entries until the new one fits in 29999 characters. With 29900 stored and
    // 150 to add, the sum is 30050, so entries totalling at least 51 characters have to go.
    while (n + logSize_ > 29999) {
      std::optional<std::string> oldest = entries_.firstObject();
      if (!oldest) {
        keep = false;  // a single entry too large for the ring
        break;
      }
      logSize_ -= static_cast<int64_t>(oldest->size());
      entries_.removeFirstObject();
    }
  }
  if (keep) {
    entries_.addObject(entry);
    logSize_ += n;
    // Trims a fifth at once, so that a full ring is not trimmed again at the next entry: 201
    // entries lose 40 and 161 stay.
    if (entries_.count() > 200) {
      size_t drop = entries_.count() / 5;
      for (size_t i = 0; i < drop; ++i) {
        logSize_ -= static_cast<int64_t>(entries_.firstObject()->size());
        entries_.removeFirstObject();
      }
    }
  }
  entries_.unlock();
}

std::string KRVDFTLogger::logs() {
  std::vector<std::string> all = entries_.snapshot();
  std::string out;
  // Works on a copy of the entries, so the text is joined without holding up threads that add to
  // the ring.
  for (size_t i = 0; i < all.size(); ++i) {
    if (i) out += "\r\n";
    out += all[i];
  }
  return out;
}

void KRVDFTLogger::clear() {
  entries_.lock();
  entries_.removeAllObjects();
  // Has to be reset with the entries, or addLog() would drop new ones to make room for text that
  // is gone.
  logSize_ = 0;
  entries_.unlock();
}

// ---- standard output ----

std::shared_ptr<KRVSTDLogger> KRVSTDLogger::defaultLogger() {
  static const std::shared_ptr<KRVSTDLogger> sink(new KRVSTDLogger);
  return sink;
}

// Gives for example "2024-03-07 09:05:02.045 app[1234:1240] <Warning>: [peer] text" and a line
// end. At most the first 8 characters of the thread id are shown.
std::string KRVSTDLogger::formatLine(const KRVLogMessage& m, const std::string& processName,
                                     const std::string& processId) {
  char time[64];
  std::snprintf(time, sizeof time, "%04d-%.2d-%.2d %.2d:%.2d:%.2d.%.3ld", m.timestamp.tm_year + 1900,
                m.timestamp.tm_mon + 1, m.timestamp.tm_mday, m.timestamp.tm_hour, m.timestamp.tm_min,
                m.timestamp.tm_sec, m.milliseconds);
  return std::string(time) + " " + processName + "[" + processId + ":" + m.threadId.substr(0, 8) + "] <" +
         logLevelFullName(m.level) + ">: [" + m.logTag() + "] " + m.message + "\n";
}

void KRVSTDLogger::logMessage(const KRVLogMessage& message) {
  // Never destroyed: the logging thread may still write while the process exits.
  static const auto* name =
      new std::string(*program_invocation_short_name ? program_invocation_short_name : "<UnnamedApp>");
  static const auto* pid = new std::string(std::to_string(::getpid()));
  std::string line = formatLine(message, *name, *pid);
  // Written by length and not as a format, so a percent sign in the message is printed as it is.
  // The flush brings the line out before the call returns.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// ---- the console store ----

std::shared_ptr<KRVASLLogger> KRVASLLogger::defaultLogger() {
  static const std::shared_ptr<KRVASLLogger> sink(new KRVASLLogger);
  return sink;
}

// Several severities share one store level: 2 and 4 both give 4, while 8 and 16 both give 5.
// storeText() puts the difference back into the text.
int KRVASLLogger::storeLevel(uint64_t severity) {
  switch (severity) {
    case 1: return 3;
    case 2:
    case 4: return 4;
    default: return 5;
  }
}

// Marks the levels that storeLevel() merges: an info message "up" is stored as "<Info> up", while
// a warning, which has the same store level, stays unmarked.
std::string KRVASLLogger::storeText(const KRVLogMessage& m) {
  switch (m.level) {
    case 4: return "<Info> " + m.message;
    case 8: return "<Debug> " + m.message;
    case 16: return "<Verbose> " + m.message;
    default: return m.message;
  }
}

void KRVASLLogger::logMessage(const KRVLogMessage& message) {
  KRVConsoleStore::append(storeLevel(message.level), storeText(message));
}

// ---- the logger ----

namespace {

// One registered sink with the queue it had at registration. Holding both by shared pointer keeps
// them alive while registered, whatever the caller releases.
struct LoggerInfo {
  std::shared_ptr<KRVLoggerDelegate> logger;
  uint64_t level;
  std::shared_ptr<KRVSerialQueue> loggerQueue;
};

// Outside the state, and constant-initialized: the crash handler sets it
// without touching anything made at run time.
constinit std::atomic<bool> g_urgent{false};

struct LoggerState {
  std::atomic<uint64_t> level{2};
  std::atomic<bool> userActivated{false};
  // Messages accepted but not yet fully printed; queueLogMessage() raises it and PrintLog() lowers
  // it.
  std::atomic<int64_t> queued{0};
  std::atomic<uint64_t> dropped{0};
  std::vector<LoggerInfo> registry;  // only touched on the logging queue
  KRVSerialQueue queue{"kravik.logging"};

  LoggerState() { registry.reserve(4); }
};

void AddOnQueue(LoggerState& s, std::shared_ptr<KRVLoggerDelegate> sink);

LoggerState& State() {
  // Made once and kept for the process (its queue serves logging until the end).
  static LoggerState* state = [] {
    auto* s = new LoggerState;
    auto ring = std::static_pointer_cast<KRVLoggerDelegate>(KRVDFTLogger::defaultLogger());
    // Posts to the new state directly, because addLogger() would call State() again while its
    // static is still being initialized. The ring is thus registered even if initLogger() is not
    // called.
    s->queue.async([s, ring] { AddOnQueue(*s, ring); });
    return s;
  }();
  return *state;
}

void AddOnQueue(LoggerState& s, std::shared_ptr<KRVLoggerDelegate> sink) {
  std::shared_ptr<KRVSerialQueue> queue = sink->loggerQueue();
  // A sink without a queue gets one of its own, as PrintLog() needs a queue for each entry.
  if (!queue) queue = std::make_shared<KRVSerialQueue>(sink->loggerName());
  s.registry.push_back({sink, s.level.load(), queue});
  queue->async([sink] { sink->didAddLogger(); });
}

// Compares by pointer and removes the first match only, so a sink added twice stays registered
// once. An unknown sink changes nothing.
void RemoveOnQueue(LoggerState& s, const std::shared_ptr<KRVLoggerDelegate>& sink) {
  for (auto it = s.registry.begin(); it != s.registry.end(); ++it) {
    if (it->logger == sink) {
      it->loggerQueue->async([sink] { sink->willRemoveLogger(); });
      s.registry.erase(it);
      return;
    }
  }
}

void PrintLog(LoggerState& s, const KRVLogMessage& message) {
  // Checked again because the level or the urgent mode may have changed while the message waited.
  if (KRVLogger::isLoggable(message.level)) {
    for (const LoggerInfo& entry : s.registry) {
      // Waiting for each sink lets the block borrow the message by reference and keeps a sink's
      // lines in order. A slow sink therefore holds up the whole logging queue.
      entry.loggerQueue->sync([&] { entry.logger->logMessage(message); });
    }
  }
  // Outside the level check on purpose: a message skipped here must give its place back too, or
  // the count would creep up to the limit and stop all logging.
  s.queued.fetch_sub(1);
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and the real pass still
  // has the original.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // One more than the length, for the terminating zero: "id=%d" with 42 measures 5, gets 6 bytes
  // and is cut back to 5. A format error gives an empty string.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

// The clearing and the adding are all posted to the logging queue, which keeps their order, so
// calling this again replaces the sinks. A threshold of 0 leaves the registry empty.
void KRVLogger::initLogger(uint64_t threshold, bool printStdout) {
  LoggerState& s = State();
  s.level.store(threshold);
  removeAllLoggers();
  if (threshold == 0) return;
  addLogger(KRVDFTLogger::defaultLogger());
  if (printStdout) {
    if (KRVHelper::isDebuggerAttached()) addLogger(KRVSTDLogger::defaultLogger());
    else addLogger(KRVASLLogger::defaultLogger());
  }
}

void KRVLogger::setLogLevel(uint64_t level) { State().level.store(level); }
uint64_t KRVLogger::logLevel() { return State().level.load(); }

// Smaller numbers are more severe: a threshold of 4 lets 1, 2 and 4 through and stops 8, and 0
// stops all but the SDK level. The SDK level comes first, so neither the threshold nor the urgent
// mode holds it back.
bool KRVLogger::isLoggable(uint64_t level) {
  if (level == KRVLogLevelSDK) return true;
  // Looked at before State(), so in urgent mode an ordinary message is refused without making or
  // reading the state.
  if (g_urgent.load()) return false;
  uint64_t threshold = State().level.load();
  return threshold != 0 && threshold >= level;
}

void KRVLogger::setLogUrgentMode(bool urgent) { g_urgent.store(urgent); }
void KRVLogger::setUserLogActivied(bool activated) { State().userActivated.store(activated); }
bool KRVLogger::isLogUserActivied() { return State().userActivated.load(); }

// No value means that the public interface has not been used yet, which differs from an empty
// string, an empty ring.
std::optional<std::string> KRVLogger::logs() {
  if (!isLogUserActivied()) return std::nullopt;
  return KRVDFTLogger::defaultLogger()->logs();
}

void KRVLogger::log(const std::string& message, uint64_t level, const char* file, const char* function,
                    uint64_t line, const std::string& tag) {
  // Checked before the message is built, which costs several system calls.
  if (!isLoggable(level)) return;
  queueLogMessage(KRVLogMessage(message, level, file, function, line, tag));
}

void KRVLogger::queueLogMessage(const KRVLogMessage& message) {
  if (!isLoggable(message.level)) return;
  LoggerState& s = State();
  // Adding first and looking at the old value means two threads cannot both take the last place.
  // When kMaxQueued messages already wait, the place is given back and the message counted as
  // dropped.
  if (s.queued.fetch_add(1) >= kMaxQueued) {
    s.queued.fetch_sub(1);
    s.dropped.fetch_add(1);
    return;
  }
  // The message is copied into the block, because the caller's object may be gone when the queue
  // gets to it.
  s.queue.async([&s, message] { PrintLog(s, message); });
}

void KRVLogger::addLogger(std::shared_ptr<KRVLoggerDelegate> sink) {
  if (!sink) return;
  LoggerState& s = State();
  s.queue.async([&s, sink] { AddOnQueue(s, sink); });
}

void KRVLogger::removeLogger(std::shared_ptr<KRVLoggerDelegate> sink) {
  if (!sink) return;
  LoggerState& s = State();
  s.queue.async([&s, sink] { RemoveOnQueue(s, sink); });
}

void KRVLogger::removeAllLoggers() {
  LoggerState& s = State();
  // Unlike removeLogger(), this does not call willRemoveLogger() on the sinks.
  s.queue.async([&s] { s.registry.clear(); });
}

uint64_t KRVLogger::droppedMessageCount() { return State().dropped.load(); }

void KRVLogger::flushForTesting() {
  LoggerState& s = State();
  std::vector<std::shared_ptr<KRVSerialQueue>> queues;
  // Runs after the work already on the logging queue, then lists the sinks' queues. Waiting on
  // each of those lets a pending didAddLogger() finish as well.
  s.queue.sync([&] {
    for (const LoggerInfo& entry : s.registry) queues.push_back(entry.loggerQueue);
  });
  for (auto& q : queues) q->sync([] {});
}

// ---- public interface ----

void KravikLog::initLogger(uint64_t level, bool consolePrint) { KRVLogger::initLogger(convert(level), consolePrint); }

// The text is taken as it is, not as a format. With no file and no tag, logTag() gives "KRVLog".
void KravikLog::log(const std::string& text) {
  KRVLogger::setUserLogActivied(true);
  KRVLogger::log(text, KRVLogLevelInfo, nullptr, nullptr, 0, "");
}

void KravikLog::levelLogs(uint64_t level, const std::string& text) {
  KRVLogger::setUserLogActivied(true);
  KRVLogger::log(text, convert(level), nullptr, nullptr, 0, "");
}

void KravikLog::levelTagLog(uint64_t level, const std::string& tag, const std::string& text) {
  KRVLogger::setUserLogActivied(true);
  KRVLogger::log(text, convert(level), nullptr, nullptr, 0, tag);
}

void KRVLogger::level(uint64_t severity, const char* file, const char* function, uint64_t line,
                      const std::string& tag, const char* format, ...) {
  if (format == nullptr || !isLoggable(severity)) return;
  va_list args;
  va_start(args, format);
  std::string text = Format(format, args);
  va_end(args);
  log(text, severity, file, function, line, tag);
}

void KRVLogv(uint64_t level, const char* format, va_list args) {
  // Returns before the use is marked, so such a call does not make logs() available.
  if (level == 0 || !format) return;
  // The public interface marks its use whatever the level, and looks at the
  // level before the text is made: a message that is not kept costs no
  // formatting.
  KRVLogger::setUserLogActivied(true);
  const uint64_t severity = convert(level);
  if (!KRVLogger::isLoggable(severity)) return;
  KRVLogger::queueLogMessage(KRVLogMessage(Format(format, args), severity, nullptr, nullptr, 0, ""));
}

void KRVLog(uint64_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KRVLogv(level, format, args);
  va_end(args);
}

// The level passed in is ignored: the text is logged at the SDK level, which passes isLoggable()
// at every threshold.
void KRVConstants::levelLog(uint64_t, const std::string& text) {
  if (!isDebugLogEnabled() || KRVLogger::logLevel() == 0) KRVPrint("[Kravik] " + text);
  KRVLogger::log(text, KRVLogLevelSDK, nullptr, nullptr, 0, "");
}

// ---- console capture ----

KRVConsoleLog KRVConsoleLog::logMessageFromASLMessage(const KRVConsoleRecord& r) {
  KRVConsoleLog log;
  log.dateSeconds = r.timeSeconds;
  log.dateNanoseconds = r.timeNanoseconds;
  log.sender = r.sender;
  log.messageText = r.message;
  log.messageID = r.messageID;
  log.PID = r.pid;
  return log;
}

std::vector<KRVConsoleLog> KRVConsoleLog::allLogMessagesForCurrentProcess() {
  std::vector<KRVConsoleLog> out;
  for (const KRVConsoleRecord& r : KRVConsoleStore::recordsForProcess(::getpid())) {
    out.push_back(logMessageFromASLMessage(r));
  }
  return out;
}

std::string KRVConsoleLog::logContent(const KRVConsoleLog& r) {
  struct tm t {};
  time_t seconds = r.dateSeconds;
  ::localtime_r(&seconds, &t);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(r.dateNanoseconds / 1000000));
  return std::string(date) + " " + r.sender + "[" + r.PID + "]: " + r.messageText;
}

// Walks back from the end of the list, so the latest records win, then writes the accepted ones in
// their original order. Of 250 records only the last 200 are looked at.
std::string KRVConsoleLog::logsOf(const std::vector<KRVConsoleLog>& all) {
  size_t first = all.size() > 200 ? all.size() - 200 : 0;
  std::vector<std::string> accepted;
  size_t total = 0;
  for (size_t i = all.size(); i > first; --i) {
    std::string line = logContent(all[i - 1]);
    // The separators count too, so the text never passes 30000 characters.
    size_t cost = line.size() + (accepted.empty() ? 0 : 2);
    // Stops instead of skipping, so the result is an unbroken run up to the last record. If that
    // record alone is too long, the text is empty.
    if (cost + total > 30000) break;
    total += cost;
    accepted.push_back(std::move(line));
  }
  std::string out;
  for (size_t i = accepted.size(); i > 0; --i) {
    if (!out.empty()) out += "\r\n";
    out += accepted[i - 1];
  }
  return out;
}

std::string KRVConsoleLog::logs() { return logsOf(allLogMessagesForCurrentProcess()); }

// Ignores case and searches the formatted line, so a date, sender or process id matches too. An
// empty text matches every record.
std::vector<KRVConsoleLog> KRVConsoleLog::searchResultOfLog(const std::string& text) {
  auto lower = [](std::string s) {
    // The cast matters: tolower() is undefined for the negative values a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string wanted = lower(text);
  std::vector<KRVConsoleLog> out;
  for (const KRVConsoleLog& r : allLogMessagesForCurrentProcess()) {
    if (lower(logContent(r)).find(wanted) != std::string::npos) out.push_back(r);
  }
  return out;
}

}  // namespace kravik
