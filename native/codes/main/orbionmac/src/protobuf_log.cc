/*
 * Routes the protobuf runtime's lines into the client's log. Handler passes each line to one
 * shared throttle, which either writes it or counts it; the tick and the flush ask the same
 * throttle to tell the counts through LogCount. Fatal lines go around the throttle.
 */
#include "protobuf_log.h"

#include <google/protobuf/stubs/logging.h>

#include <string>

#include "log_throttle.h"
#include "log_utils.h"

namespace orbion_mac {

namespace {

// Never destroyed: a parse on another thread may log while the process
// ends.
common::LogThrottle& Shared() {
  static common::LogThrottle* throttle = new common::LogThrottle;
  return *throttle;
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
  // Reached only by a value outside the four levels above.
  return "?";
}

void LogCount(const common::LogThrottle::Tally& tally) {
  LOG_ERROR("[App]protobuf wrote {} more lines, {} in all", tally.Held(), tally.total);
}

void Handler(google::protobuf::LogLevel level, const char* filename, int line, const std::string& message) {
  const auto write = [&] {
    LOG_ERROR("[App]protobuf {} {}({}): {}", LevelName(level), filename != nullptr ? filename : "", line, message);
  };
  // A fatal line comes once, before the runtime ends the process.
  if (level == google::protobuf::LOGLEVEL_FATAL) {
    // Written directly, so that a spent budget cannot hold it back.
    write();
    return;
  }
  Shared().Log(0, write, LogCount);
}

}  // namespace

void InstallProtobufLogHandler() {
  // Creates the throttle before the runtime can call the handler.
  Shared();
  google::protobuf::SetLogHandler(&Handler);
}

void TickProtobufLog() { Shared().TellDue(LogCount); }

void FlushProtobufLog() { Shared().TellRest(LogCount); }

}  // namespace orbion_mac
