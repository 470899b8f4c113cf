#pragma once

// A child program that reports on standard output in JSON lines, such as
// the stand-ins under tools/: started with its output going to a file of
// the fixture's own, read back line by line, waited on by condition.
// Killed and reaped with the object.

#include <json/json.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace test_support {

class JsonLineProcess {
 public:
  using Match = std::function<bool(const Json::Value&)>;

  // Throws std::runtime_error when the program cannot be started.
  explicit JsonLineProcess(const std::vector<std::string>& argv);

  // Every complete line written so far that parses as JSON, in order.
  std::vector<Json::Value> Lines() const;
  // The first line that matches, waiting for it; nothing on time-out.
  std::optional<Json::Value> WaitForLine(const Match& match, std::chrono::milliseconds deadline = kWaitDeadline) const;
  // The lines that match, now.
  std::vector<Json::Value> LinesWhere(const Match& match) const;

  std::string StandardError() const;
  ChildProcess& process() { return *process_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

// A matcher for lines whose member `name` is the string `value`.
JsonLineProcess::Match MemberIs(std::string name, std::string value);
// A matcher for the report service stand-in's lines of one request command
// ("631" crash reports, "641" session summaries): a program sends both.
JsonLineProcess::Match ReportRequestOf(std::string command);

}  // namespace test_support
