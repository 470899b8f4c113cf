#pragma once

// The client's log facility: every module formats a whole line (see the
// LOG_* macros below) and hands it to the one process-wide LogUtils, which
// compresses and enciphers it on the calling thread and writes it to the
// current log file from a writer thread of its own.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

enum VireoLogLevel : int {
  kVireoLogTrace = 1,
  kVireoLogKeyInfo = 3,
  kVireoLogError = 5,
};

// Local time as "%Y-%m-%d %H:%M:%S" followed by "." and three digits of
// milliseconds.
std::string GetCurrentLocalTime();

// The part of a path after its last '/' or '\'; empty for a null path.
std::string GetFileName(const char* path);

class LogUtils {
 public:
  class Pimpl;

  // The process-wide instance; constructed on first use, destroyed at exit
  // (which writes the file's closing record).
  static LogUtils& GetInstance();

  // False once the process-wide instance has been destroyed at exit (or
  // while it is being destroyed): lines logged then are dropped instead of
  // reaching a destroyed object.
  static bool IsAvailable();

  void SetLogFilePath(std::string folder, std::string base_name);
  bool InitLogFile();
  void WriteLog2File(VireoLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A line formatted already, written as it is (its first kLineTextBytes).
  void WriteLine(VireoLogLevel level, std::string_view line);
  void DisplayLog(VireoLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  LogUtils(const LogUtils&) = delete;
  LogUtils& operator=(const LogUtils&) = delete;

 private:
  LogUtils();
  ~LogUtils();

  std::shared_ptr<Pimpl> pimpl_;
};

namespace log_detail {
// What a line keeps of its text; the rest is cut (WriteLog2File's rule).
inline constexpr std::size_t kLineTextBytes = 2047;

// Hands a finished line to the process-wide log unless it is gone already.
void WriteLine(VireoLogLevel level, std::string_view line);

// Counts the bytes of the lines this thread hands the log while it lives
// (the innermost one; what it counted goes to the one around it when it
// ends): what a family of lines took (common::LogThrottle).
class LineMeter {
 public:
  LineMeter();
  ~LineMeter();
  LineMeter(const LineMeter&) = delete;
  LineMeter& operator=(const LineMeter&) = delete;
  std::size_t bytes() const { return bytes_; }

 private:
  friend void WriteLine(VireoLogLevel, std::string_view);
  LineMeter* const outer_;
  std::size_t bytes_ = 0;
};

// While one lives, the LOG_* lines of this thread are held back: not made
// (their arguments are not evaluated), only counted. For the lines a
// peer's event causes once its family's budget is spent, wherever they are
// written on the thread that handles it.
class HeldLines {
 public:
  HeldLines();
  ~HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  std::uint64_t lines() const { return lines_; }

 private:
  friend bool Writes();
  HeldLines* const outer_;
  std::uint64_t lines_ = 0;
};

extern constinit thread_local LineMeter* t_line_meter;
extern constinit thread_local HeldLines* t_held_lines;

// Whether a line of this thread is made now; counts it when it is held.
inline bool Writes() {
  HeldLines* held = t_held_lines;
  if (held == nullptr) return true;
  ++held->lines_;
  return false;
}

// Formats straight into the line's own room: an argument of any length
// costs no allocation, and nothing past what the line keeps is stored.
// Compiled once (log_utils.cc): the formatting engine for a bounded buffer
// is a template that each file using the log would otherwise compile again.
void VFormatLine(VireoLogLevel level, ::fmt::string_view format, ::fmt::format_args args);

// The format is checked against the arguments at compile time.
template <typename... Args>
void FormatLine(VireoLogLevel level, ::fmt::format_string<Args...> format, Args&&... args) {
  VFormatLine(level, format, ::fmt::make_format_args(args...));
}
}  // namespace log_detail

// LOG_TRACE("[GameMgr::Pimpl]LaunchGame, game_id: {}", id) writes
// "[<time>] [TRACE] [<file>(<line>)][<function>][GameMgr::Pimpl]LaunchGame, game_id: 7".
// The format must be a string literal; it is checked at compile time.
#define ORBION_LOG(level, level_name, fmt_literal, ...) \
  ORBION_LOG_IN(level, level_name, __func__, fmt_literal __VA_OPT__(, ) __VA_ARGS__)
// The same line on behalf of `function` (a name other than the caller's:
// the function a deferred line was logged in).
// A line held back (log_detail::HeldLines) evaluates nothing.
#define ORBION_LOG_IN(level, level_name, function, fmt_literal, ...)                                         \
  (::log_detail::Writes()                                                                                   \
       ? ::log_detail::FormatLine(level, "[{}] [{}] [{}({})][{}]" fmt_literal, ::GetCurrentLocalTime(),      \
                                  level_name, ::GetFileName(__FILE__), __LINE__, function __VA_OPT__(, ) __VA_ARGS__) \
       : void())

#define LOG_TRACE(fmt_literal, ...) ORBION_LOG(kVireoLogTrace, "TRACE", fmt_literal __VA_OPT__(, ) __VA_ARGS__)
#define LOG_KEYINFO(fmt_literal, ...) ORBION_LOG(kVireoLogKeyInfo, "KEYINFO", fmt_literal __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(fmt_literal, ...) ORBION_LOG(kVireoLogError, "ERROR", fmt_literal __VA_OPT__(, ) __VA_ARGS__)
