#pragma once

// What the tests of the reporter's service read from the report-service
// stand-in's output, and the environment they hand the programs they start.

#include <json/json.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kravik_test {

// The stand-in's request lines in `out`, as JSON.
inline std::vector<Json::Value> Requests(const std::string& out) {
  std::vector<Json::Value> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    Json::Value line;
    if (Json::Reader().parse(text, line) && line["event"] == "request") lines.push_back(line);
  }
  return lines;
}

// An environment variable for the children a test starts.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

}  // namespace kravik_test
