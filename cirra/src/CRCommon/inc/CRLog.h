#pragma once

// The logger of the cloud-gaming programs and their shared libraries.
//
// Every log statement (the CR_LOG_* macros below) does two things: it hands
// the message to the console and to the log handler when its level is at
// least the minimum (INFO by default), and it appends one file record to
// the program's log file whatever the level. Statements may come from any
// thread; one lock keeps each record whole and in one write.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CRLog {
 public:
  enum Level : uint64_t { kVerb = 0, kDebg = 1, kInfo = 2, kWarn = 3, kErro = 4, kFata = 5 };
  using Handler = std::function<void(int32_t level, const std::string& message)>;

  // The process-wide logger, writing to LogFilePath().
  static CRLog& sharedInstance();

  // A logger writing to `path`: the file is made empty (0600) and begins
  // with "Log Begin...\r\n"; when it cannot be made (its folder is missing,
  // say), the logger writes no file at all.
  explicit CRLog(const std::string& path);
  ~CRLog();
  CRLog(const CRLog&) = delete;
  CRLog& operator=(const CRLog&) = delete;

  // Stores min(level, 5) as the minimum level of console and handler.
  void setMinimumLogLevel(uint64_t level);
  uint64_t minimumLogLevel() const;

  // True when console and handler output at `level` passes the minimum.
  bool takesConsole(uint64_t level) const;
  // True when a full statement at `level` writes anything: its console and
  // handler output passes, or the logger has a file (every record reaches
  // it, or is counted while it cannot be begun again).
  bool takesStatement(uint64_t level) const;

  // Console and handler output of a message formatted printf-style; nothing
  // for a level above 5 or below the minimum.
  void logFormat(uint64_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Prints "[<level>] <message>" on the console (standard error).
  void logMessage(const std::string& message, const std::string& level);
  // Replaces the handler (an empty function removes it). It is called on
  // the logging thread with the level and the message without prefix.
  void setLogHandler(Handler handler);
  // Appends a record to the file (nothing when there is no file). The
  // records of one file take at most 8 MiB: the record that would pass
  // that moves the file to OldLogFilePath (replacing it) and begins a
  // fresh one; a record longer than that alone is cut to fit. A move or a
  // fresh file that fails is tried again at each record; the records that
  // found no file are counted, and told in the first record a file takes.
  void writeLog2File(const std::string& record);

  // The full log statement: logFormat, then writeLog2File with the file
  // record of `file` and `line`. What it wrote: the record and the
  // console's copy.
  std::size_t logStatement(uint64_t level, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  // The text after the last '/'; empty for none or a path without '/'.
  static std::string getFileName(const char* path);
  // Local time as "yyyy-MM-dd HH-mm-ss.SSS".
  static std::string getCurrentTime();
  // "VERB" .. "FATA"; empty above 5.
  static std::string LevelName(uint64_t level);
  // "[<time>][<file>(<line>)][<level>] <message>\r\n"
  static std::string FileRecord(const std::string& time, const std::string& file_name, int line,
                                const std::string& level_name, const std::string& message);
  // $HOME/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/<bundle id>.log
  // for the running program (the client's own log folder, which this
  // logger never creates).
  static std::string LogFilePath();
  // Where a full log file is moved: "<name>.old.log" for "<name>.log".
  static std::string OldLogFilePath(const std::string& path);

 private:
  struct Pimpl;
  std::unique_ptr<Pimpl> pimpl_;
};

// Lets the statements of a family that a peer can make at will (one for
// each message it sends) write while the family's budget of log bytes
// holds anything: 32 KiB at once, then 1 MiB an hour
// (orbion_platform::LineBudget). The times held back meanwhile are
// counted, and the next time that passes tells how many. Any thread.
class CRLogLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // `now` tells the time; without one, the system's monotonic clock at its
  // coarse resolution (a few milliseconds), which costs less to read for
  // each time.
  explicit CRLogLimit(std::function<Clock::time_point()> now = {});
  ~CRLogLimit();
  CRLogLimit(const CRLogLimit&) = delete;
  CRLogLimit& operator=(const CRLogLimit&) = delete;
  // Whether this time writes; when it does, *held_back gets the times held
  // back before it, and the caller tells spent() what it wrote.
  bool pass(uint64_t* held_back);
  // The bytes the time that passed wrote (its line and the count's).
  void spent(std::size_t bytes);

 private:
  struct Pimpl;
  std::unique_ptr<Pimpl> pimpl_;
};

// Each statement tests its level before it evaluates its arguments: a
// statement that would write nothing costs a look at the level, whatever
// its arguments would take to make.
#define CR_LOG_AT(level, ...)                                                       \
  do {                                                                              \
    CRLog& cr_log_ = CRLog::sharedInstance();                                       \
    const uint64_t cr_log_level_ = (level);                                         \
    if (cr_log_.takesStatement(cr_log_level_)) {                                    \
      cr_log_.logStatement(cr_log_level_, __FILE__, __LINE__, __VA_ARGS__);         \
    }                                                                               \
  } while (0)
#define CR_LOG_VERB(...) CR_LOG_AT(CRLog::kVerb, __VA_ARGS__)
#define CR_LOG_DEBG(...) CR_LOG_AT(CRLog::kDebg, __VA_ARGS__)
#define CR_LOG_INFO(...) CR_LOG_AT(CRLog::kInfo, __VA_ARGS__)
#define CR_LOG_WARN(...) CR_LOG_AT(CRLog::kWarn, __VA_ARGS__)
#define CR_LOG_ERRO(...) CR_LOG_AT(CRLog::kErro, __VA_ARGS__)
#define CR_LOG_FATA(...) CR_LOG_AT(CRLog::kFata, __VA_ARGS__)
// Console and handler only: statements that never reach the file.
#define CR_LOG_CONSOLE(level, ...)                                                  \
  do {                                                                              \
    CRLog& cr_log_ = CRLog::sharedInstance();                                       \
    const uint64_t cr_log_level_ = (level);                                         \
    if (cr_log_.takesConsole(cr_log_level_)) cr_log_.logFormat(cr_log_level_, __VA_ARGS__); \
  } while (0)
// A statement a peer can make at will: written while its family's budget
// of log bytes (CRLogLimit) holds anything; the times held back are
// counted, and the count follows the next line written (none tells those
// after the last one written). A time held back formats nothing.
#define CR_LOG_LIMITED(level, ...)                                                                     \
  do {                                                                                                 \
    static CRLogLimit cr_log_limit_;                                                                   \
    uint64_t cr_log_held_ = 0;                                                                         \
    if (cr_log_limit_.pass(&cr_log_held_)) {                                                           \
      CRLog& cr_log_ = CRLog::sharedInstance();                                                        \
      const uint64_t cr_log_level_ = (level);                                                          \
      std::size_t cr_log_bytes_ = 0;                                                                   \
      if (cr_log_.takesStatement(cr_log_level_)) {                                                    \
        cr_log_bytes_ = cr_log_.logStatement(cr_log_level_, __FILE__, __LINE__, __VA_ARGS__);          \
        if (cr_log_held_ > 0) {                                                                        \
          cr_log_bytes_ += cr_log_.logStatement(cr_log_level_, __FILE__, __LINE__,                     \
                                                "[the line above: %llu more since it was last written]", \
                                                static_cast<unsigned long long>(cr_log_held_));        \
        }                                                                                              \
      }                                                                                                \
      cr_log_limit_.spent(cr_log_bytes_);                                                              \
    }                                                                                                  \
  } while (0)
