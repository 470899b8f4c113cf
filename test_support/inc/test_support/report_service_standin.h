#pragma once

// The report-service stand-in (tools/report-service-standin) as a child
// program over TLS, with the deployment settings pointed at it for the
// programs a test starts meanwhile (ORBION_CRASH_URL and ORBION_CA_FILE,
// put back as they were when the object goes).

#include <json/json.h>

#include <optional>
#include <string>

#include "test_support/json_line_process.h"

namespace test_support {

class ReportServiceStandin {
 public:
  // `program`: the stand-in's path. Check listening() before relying on it.
  explicit ReportServiceStandin(const std::string& program);
  ~ReportServiceStandin();
  ReportServiceStandin(const ReportServiceStandin&) = delete;
  ReportServiceStandin& operator=(const ReportServiceStandin&) = delete;

  bool listening() const { return !root_.empty(); }
  // Scheme and host, as ORBION_CRASH_URL names it.
  const std::string& root() const { return root_; }
  // The first request of `command` it decoded (its JSON line; "641" session
  // summaries, "631" crash reports); nothing on time-out.
  std::optional<Json::Value> WaitForRequest(const std::string& command) const;
  JsonLineProcess& process() { return process_; }

 private:
  JsonLineProcess process_;
  std::string root_;
  std::optional<std::string> saved_url_;
  std::optional<std::string> saved_ca_file_;
};

// The program a start-up request should come from.
struct StartingProgram {
  std::string appId;
  std::string bundleId;
  std::string version;
  std::string processName;
};

// Expects (gtest) `request`, a line of the stand-in, to be a cold start's
// summary (command 641) read without a problem, from `program`, with the
// device's facts.
void ExpectColdStartRequest(const Json::Value& request, const StartingProgram& program);

}  // namespace test_support
