#pragma once

// The JSON lines of a stand-in's journal file, as the tests read them.

#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace cirra4orbion_test {

inline std::vector<Json::Value> JournalLines(const std::string& path) {
  std::vector<Json::Value> lines;
  std::istringstream in(test_support::ReadFile(path));
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (std::string line; std::getline(in, line);) {
    Json::Value value;
    std::string error;
    if (reader->parse(line.data(), line.data() + line.size(), &value, &error)) lines.push_back(value);
  }
  return lines;
}

// The values of `member` over the lines that have it.
inline std::vector<std::string> JournalValues(const std::string& path, const std::string& member) {
  std::vector<std::string> values;
  for (const auto& line : JournalLines(path)) {
    if (line.isMember(member)) values.push_back(line[member].asString());
  }
  return values;
}

}  // namespace cirra4orbion_test
