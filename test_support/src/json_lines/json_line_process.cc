/*
 * Runs a child program with its output sent to files in a temporary directory and reads standard
 * output back as one JSON value per line. Queries keep no read position: each reads the whole file
 * again, so a line already returned is found again by a later query. Waiting repeats the same
 * filtered query until something matches or the deadline ends it.
 */
#include "test_support/json_line_process.h"

#include <sstream>

namespace test_support {

JsonLineProcess::JsonLineProcess(const std::vector<std::string>& argv) : dir_("orbion-json-lines") {
  process_ = std::make_unique<ChildProcess>(argv, dir_.File("stdout"), dir_.File("stderr"));
}

std::vector<Json::Value> JsonLineProcess::Lines() const {
  const std::string text = ReadFile(dir_.File("stdout"));
  std::vector<Json::Value> lines;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  size_t at = 0;
  // A line still being written has no newline yet and is left for later.
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    Json::Value value;
    std::string errors;
    // The range stops before the newline. A line that does not parse is dropped, and its error
    // text with it.
    if (reader->parse(text.data() + at, text.data() + end, &value, &errors)) lines.push_back(std::move(value));
  }
  return lines;
}

std::vector<Json::Value> JsonLineProcess::LinesWhere(const Match& match) const {
  std::vector<Json::Value> found;
  for (Json::Value& line : Lines()) {
    if (match(line)) found.push_back(std::move(line));
  }
  return found;
}

std::optional<Json::Value> JsonLineProcess::WaitForLine(const Match& match, std::chrono::milliseconds deadline) const {
  std::optional<Json::Value> found;
  AwaitCondition(
      [&] {
        std::vector<Json::Value> lines = LinesWhere(match);
        if (lines.empty()) return false;
        // The earliest match in output order, even if several lines match by now.
        found = std::move(lines.front());
        return true;
      },
      deadline);
  return found;
}

std::string JsonLineProcess::StandardError() const { return ReadFile(dir_.File("stderr")); }

JsonLineProcess::Match MemberIs(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](const Json::Value& line) {
    // The object check comes first because looking up a member by name is an error on other JSON
    // types. The string check keeps a number 5 from matching "5", since asString converts numbers.
    return line.isObject() && line[name].isString() && line[name].asString() == value;
  };
}

JsonLineProcess::Match ReportRequestOf(std::string command) {
  return [command = std::move(command)](const Json::Value& line) {
    return line.isObject() && line["event"] == "request" && line["headers"].isObject() &&
           line["headers"]["cmd"].isString() && line["headers"]["cmd"].asString() == command;
  };
}

}  // namespace test_support
