// The process-wide log. Its instance is a function-local static destroyed at
// exit; callers on other threads (or in later static destructors) may still
// log then. Every logging call therefore registers itself in an atomic count
// before it touches the instance, and the destructor first marks the log as
// gone and then waits until no call is inside: a call either sees "gone" and
// drops its line, or is waited for. The closing record is thus the last
// thing written.
#include "log_utils.h"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <thread>

#include "deploy_settings.h"
#include "log_utils_pimpl.h"

namespace {

enum LogState : int { kNotBuilt = 0, kAlive = 1, kGone = 2 };
std::atomic<int> g_log_state{kNotBuilt};
std::atomic<int> g_calls_inside{0};

// Holds the instance open for the length of one logging call.
class CallGuard {
 public:
  CallGuard() {
    g_calls_inside.fetch_add(1);
    usable_ = g_log_state.load() != kGone;
  }
  ~CallGuard() { g_calls_inside.fetch_sub(1); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
  explicit operator bool() const { return usable_; }

 private:
  bool usable_ = false;
};

constexpr size_t kLineBuffer = log_detail::kLineTextBytes + 1;  // the text and its terminating zero

// printf-style formatting into the fixed line buffer; a longer text is cut.
void FormatLine(char (&buf)[kLineBuffer], const char* format, va_list ap) {
  buf[0] = '\0';
  if (format == nullptr || std::vsnprintf(buf, sizeof(buf), format, ap) < 0) buf[0] = '\0';
}

}  // namespace

std::string GetCurrentLocalTime() {
  auto now = std::chrono::system_clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1000000);
  struct tm local {};
  localtime_r(&secs, &local);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03d}", buf, static_cast<int>((us % 1000000) / 1000));
}

std::string GetFileName(const char* path) {
  if (path == nullptr) return {};
  std::string p(path);
  auto pos = p.find_last_of("/\\");
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

LogUtils::LogUtils() {
  // Statics and exit handlers are torn down in the reverse order of their
  // completion. Whatever the cipher needs (the deployment settings, OpenSSL)
  // is set up before this instance completes, so it outlives the instance.
  common::DeploySettings::Get();
  OPENSSL_init_crypto(0, nullptr);
  pimpl_ = std::make_shared<Pimpl>();
  g_log_state = kAlive;
}

LogUtils::~LogUtils() {
  g_log_state = kGone;
  while (g_calls_inside.load() != 0) std::this_thread::yield();
  pimpl_.reset();
}

LogUtils& LogUtils::GetInstance() {
  static LogUtils instance;
  return instance;
}

bool LogUtils::IsAvailable() { return g_log_state.load() != kGone; }

void LogUtils::SetLogFilePath(std::string folder, std::string base_name) {
  CallGuard guard;
  if (guard && pimpl_) pimpl_->SetLogFilePath(std::move(folder), std::move(base_name));
}

bool LogUtils::InitLogFile() {
  CallGuard guard;
  if (!guard || !pimpl_) return false;
  return pimpl_->InitLogFile();
}

void LogUtils::WriteLog2File(VireoLogLevel /*level: every line is written*/, const char* format, ...) {
  CallGuard guard;
  if (!guard || !pimpl_) return;
  char buf[kLineBuffer];
  va_list ap;
  va_start(ap, format);
  FormatLine(buf, format, ap);
  va_end(ap);
  pimpl_->WriteLog(buf);
}

void LogUtils::WriteLine(VireoLogLevel /*level: every line is written*/, std::string_view line) {
  CallGuard guard;
  if (!guard || !pimpl_) return;
  pimpl_->WriteLog(line.substr(0, log_detail::kLineTextBytes));
}

void LogUtils::DisplayLog(VireoLogLevel /*level*/, const char* format, ...) {
  char buf[kLineBuffer];
  va_list ap;
  va_start(ap, format);
  FormatLine(buf, format, ap);
  va_end(ap);
  std::printf("%s\n", buf);
  std::fflush(stdout);
}

namespace log_detail {
void VFormatLine(VireoLogLevel level, ::fmt::string_view format, ::fmt::format_args args) {
  char text[kLineTextBytes];
  const auto end = ::fmt::vformat_to_n(text, sizeof(text), format, args);
  WriteLine(level, std::string_view(text, end.size < sizeof(text) ? end.size : sizeof(text)));
}

void WriteLine(VireoLogLevel level, std::string_view line) {
  if (LineMeter* meter = t_line_meter) meter->bytes_ += line.size();
  if (!LogUtils::IsAvailable()) return;
  LogUtils::GetInstance().WriteLine(level, line);
}

constinit thread_local LineMeter* t_line_meter = nullptr;
constinit thread_local HeldLines* t_held_lines = nullptr;

LineMeter::LineMeter() : outer_(t_line_meter) { t_line_meter = this; }

LineMeter::~LineMeter() {
  t_line_meter = outer_;
  if (outer_ != nullptr) outer_->bytes_ += bytes_;
}

HeldLines::HeldLines() : outer_(t_held_lines) { t_held_lines = this; }

HeldLines::~HeldLines() {
  t_held_lines = outer_;
  if (outer_ != nullptr) outer_->lines_ += lines_;
}
}  // namespace log_detail
