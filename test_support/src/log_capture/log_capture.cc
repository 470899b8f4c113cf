#include "test_support/log_capture.h"

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "log_decoder.h"
#include "log_utils.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"

namespace test_support {
namespace {

// The reader key is installed before main: the first log line of the
// process fixes the cipher's key, and a test may log (through any module)
// before it makes its capture.
[[maybe_unused]] const bool kKeyInstalled = (ProcessLogKey(), true);

}  // namespace

LogCapture::LogCapture() {
  ProcessLogKey();
  const char* home = std::getenv("HOME");
  folder_ = std::string(home != nullptr ? home : "/tmp") + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  LogUtils::GetInstance().SetLogFilePath(folder_, "orbionmac");
  LogUtils::GetInstance().InitLogFile();
}

std::string LogCapture::path() const { return folder_ + "/orbionmac_release_new.log"; }

std::vector<std::string> LogCapture::Lines() const {
  // A file caught in the middle of a write decodes up to its last whole line.
  logdecode::DecodeResult r = logdecode::DecodeLog(ReadFile(path()), ProcessLogKey().private_key);
  std::vector<std::string> lines;
  std::istringstream in(r.text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string LogCapture::Text() const {
  std::string text;
  for (const std::string& line : Lines()) text += line + "\n";
  return text;
}

bool LogCapture::WaitForLine(std::string_view needle, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  auto nudged = std::chrono::steady_clock::now();
  for (;;) {
    for (const std::string& line : Lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // The log enciphers in 8-byte blocks and holds back the last few bytes
    // of the newest line until the next line comes: a line of our own
    // pushes the awaited one out.
    if (now - nudged >= std::chrono::milliseconds(20)) {
      LOG_TRACE("[LogCapture]waiting");
      nudged = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool LogCapture::Sync(std::chrono::milliseconds deadline) {
  static std::atomic<int> serial{0};
  // Lines are queued in the order they were logged, so once this mark is
  // in the file every earlier line is too.
  std::string mark = "[LogCapture]sync " + std::to_string(++serial) + ";";
  LOG_TRACE("{}", mark);
  return WaitForLine(mark, deadline);
}

std::vector<std::string> LogCapture::LinesWith(std::string_view needle) {
  std::vector<std::string> found;
  for (const std::string& line : Lines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

bool LogCapture::Contains(std::string_view needle) { return !LinesWith(needle).empty(); }

}  // namespace test_support
