// Placeholder log facility: writes plain lines synchronously. Replaced by the
// enciphered writer.
#include "log_utils.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
// 0: not built yet, 1: alive, 2: destroyed at exit.
std::atomic<int> g_log_state{0};
}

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

class LogUtils::Pimpl {
 public:
  std::mutex lock;
  std::string folder;
  std::string base;
  FILE* file = nullptr;
};

LogUtils::LogUtils() : pimpl_(std::make_shared<Pimpl>()) { g_log_state = 1; }

LogUtils::~LogUtils() {
  g_log_state = 2;
  if (pimpl_->file) fclose(pimpl_->file);
}

LogUtils& LogUtils::GetInstance() {
  static LogUtils instance;
  return instance;
}

bool LogUtils::IsAvailable() { return g_log_state != 2; }

void LogUtils::SetLogFilePath(std::string folder, std::string base_name) {
  std::lock_guard<std::mutex> g(pimpl_->lock);
  pimpl_->folder = std::move(folder);
  pimpl_->base = std::move(base_name);
  mkdir(pimpl_->folder.c_str(), 0700);
}

bool LogUtils::InitLogFile() {
  std::lock_guard<std::mutex> g(pimpl_->lock);
  if (pimpl_->folder.empty()) return false;
  pimpl_->file = fopen(fmt::format("{}/{}_release_new.log", pimpl_->folder, pimpl_->base).c_str(), "w+");
  return pimpl_->file != nullptr;
}

void LogUtils::WriteLog2File(VireoLogLevel, const char* format, ...) {
  char buf[2048] = {};
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(pimpl_->lock);
  if (pimpl_->file) {
    fprintf(pimpl_->file, "%s\n", buf);
    fflush(pimpl_->file);
  }
}

void LogUtils::DisplayLog(VireoLogLevel, const char* format, ...) {
  char buf[2048] = {};
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  printf("%s\n", buf);
  fflush(stdout);
}

namespace log_detail {
void WriteLine(VireoLogLevel level, const std::string& line) {
  if (!LogUtils::IsAvailable()) return;
  LogUtils::GetInstance().WriteLog2File(level, "%s", line.c_str());
}
}  // namespace log_detail
