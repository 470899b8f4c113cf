/*
 * Starts a helper program, waits for the line in which it reports that it listens, and points two
 * environment variables at the address and certificate file it names. The destructor puts the
 * earlier values back, so code under test must read the variables while the object lives. Requests
 * are then looked up in the same output and their fields checked.
 */
#include "test_support/report_service_standin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_support {

namespace {

std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// No value means the variable was not set before, so it is removed; setting it to an empty string
// would be a different state.
void Put(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

ReportServiceStandin::ReportServiceStandin(const std::string& program)
    : process_({program, "--tls"}), saved_url_(Get("ORBION_CRASH_URL")), saved_ca_file_(Get("ORBION_CA_FILE")) {
  std::optional<Json::Value> listening = process_.WaitForLine(MemberIs("event", "listening"));
  // Without that line the environment stays as it was, and the destructor merely writes back the
  // same values.
  if (!listening) return;
  root_ = (*listening)["url"].asString();
  setenv("ORBION_CRASH_URL", root_.c_str(), 1);
  setenv("ORBION_CA_FILE", (*listening)["ca_file"].asString().c_str(), 1);
}

ReportServiceStandin::~ReportServiceStandin() {
  Put("ORBION_CRASH_URL", saved_url_);
  Put("ORBION_CA_FILE", saved_ca_file_);
}

std::optional<Json::Value> ReportServiceStandin::WaitForRequest(const std::string& command) const {
  return process_.WaitForLine(ReportRequestOf(command));
}

void ExpectColdStartRequest(const Json::Value& request, const StartingProgram& program) {
  EXPECT_EQ(request["problems"].size(), 0u) << request.toStyledString();
  const Json::Value& package = request["package"];
  EXPECT_EQ(package["cmd"], 641);
  EXPECT_EQ(package["prodId"], program.appId);
  EXPECT_EQ(package["bundleId"], program.bundleId);
  EXPECT_EQ(package["version"], program.version);
  EXPECT_FALSE(package["deviceId"].asString().empty());
  EXPECT_FALSE(package["osVer"].asString().empty());
  const Json::Value& report = request["report"];
  EXPECT_EQ(report["proceName"], program.processName);
  // Ends this function before the first element is used; the caller still continues.
  ASSERT_EQ(report["list"].size(), 1u) << report.toStyledString();
  EXPECT_EQ(report["list"][0]["startType"], 1);
}

}  // namespace test_support
