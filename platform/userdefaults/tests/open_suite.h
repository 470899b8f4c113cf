#pragma once

// The suite a test uses, opened as a program opens it, and the lines the
// suites say.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "user_defaults.h"

namespace user_defaults_test {

inline std::unique_ptr<orbion_platform::UserDefaults> OpenSuite(
    const std::string& suite = "com.brinmoor.test",
    orbion_platform::KeptLinks links = orbion_platform::KeptLinks::kRefused) {
  std::string error;
  auto defaults = orbion_platform::UserDefaults::Open(suite, &error, links);
  EXPECT_TRUE(defaults) << error;
  return defaults;
}

// The lines the suites say, for one test.
class SaidLines {
 public:
  SaidLines() {
    orbion_platform::UserDefaults::SetLogSink([this](const char* level, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::string(level) + " " + line);
    });
  }
  ~SaidLines() { orbion_platform::UserDefaults::SetLogSink(nullptr); }
  SaidLines(const SaidLines&) = delete;
  SaidLines& operator=(const SaidLines&) = delete;
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace user_defaults_test
