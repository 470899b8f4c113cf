#include "protobuf_log.h"

#include <google/protobuf/stubs/logging.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "log_throttle.h"
#include "log_utils.h"

namespace orbion_mac {

namespace {

constexpr uint32_t kLinesInFull = 5;
constexpr auto kCountInterval = std::chrono::seconds(1);

struct State {
  std::mutex mutex;
  common::LogThrottle throttle{kLinesInFull, kCountInterval};
};

// Never destroyed: a parse on another thread may log while the process
// ends.
State& Shared() {
  static State* state = new State;
  return *state;
}

const char* LevelName(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      return "INFO";
    case google::protobuf::LOGLEVEL_WARNING:
      return "WARNING";
    case google::protobuf::LOGLEVEL_ERROR:
      return "ERROR";
    case google::protobuf::LOGLEVEL_FATAL:
      return "FATAL";
  }
  return "?";
}

void LogCount(const common::LogThrottle::Tally& tally) {
  LOG_ERROR("[App]protobuf wrote {} more lines, {} in all", tally.Counted(), tally.total);
}

void Handler(google::protobuf::LogLevel level, const char* filename, int line, const std::string& message) {
  bool in_full = true;
  std::optional<common::LogThrottle::Tally> due;
  // A fatal line comes once, before the runtime ends the process.
  if (level != google::protobuf::LOGLEVEL_FATAL) {
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.mutex);
    const auto now = common::LogThrottle::Clock::now();
    in_full = state.throttle.Admit(now);
    if (!in_full) due = state.throttle.TakeDue(now);
  }
  if (in_full) {
    LOG_ERROR("[App]protobuf {} {}({}): {}", LevelName(level), filename != nullptr ? filename : "", line, message);
  }
  if (due) LogCount(*due);
}

}  // namespace

void InstallProtobufLogHandler() {
  Shared();
  google::protobuf::SetLogHandler(&Handler);
}

void TickProtobufLog() {
  std::optional<common::LogThrottle::Tally> due;
  {
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.mutex);
    due = state.throttle.TakeDue(common::LogThrottle::Clock::now());
  }
  if (due) LogCount(*due);
}

void FlushProtobufLog() {
  std::optional<common::LogThrottle::Tally> rest;
  {
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.mutex);
    rest = state.throttle.TakeRest();
  }
  if (rest) LogCount(*rest);
}

}  // namespace orbion_mac
