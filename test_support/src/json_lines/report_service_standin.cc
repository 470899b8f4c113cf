#include "test_support/report_service_standin.h"

#include <cstdlib>

namespace test_support {

namespace {

std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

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
  if (!listening) return;
  root_ = (*listening)["url"].asString();
  setenv("ORBION_CRASH_URL", root_.c_str(), 1);
  setenv("ORBION_CA_FILE", (*listening)["ca_file"].asString().c_str(), 1);
}

ReportServiceStandin::~ReportServiceStandin() {
  Put("ORBION_CRASH_URL", saved_url_);
  Put("ORBION_CA_FILE", saved_ca_file_);
}

std::optional<Json::Value> ReportServiceStandin::WaitForRequest() const {
  return process_.WaitForLine(MemberIs("event", "request"));
}

}  // namespace test_support
