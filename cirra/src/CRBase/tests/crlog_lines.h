#pragma once

// The messages the process's CRLog hands its log handler that hold a given
// text, gathered for one test (the handler is set while the object lives).

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CRLog.h"

class CRLogLinesHolding {
 public:
  explicit CRLogLinesHolding(std::string part) : part_(std::move(part)) {
    CRLog::sharedInstance().setLogHandler([this](int32_t, const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (message.find(part_) != std::string::npos) lines_.push_back(message);
    });
  }
  ~CRLogLinesHolding() { CRLog::sharedInstance().setLogHandler(nullptr); }
  CRLogLinesHolding(const CRLogLinesHolding&) = delete;
  CRLogLinesHolding& operator=(const CRLogLinesHolding&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  const std::string part_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
