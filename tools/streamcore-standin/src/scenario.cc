/*
 * Turns JSON text into the set of answers the library gives, starting from the defaults and
 * overwriting only what the text names. The loader reads the file and hands its text to the
 * parser, which gives up at the first failed check and returns nothing, so a half-filled scenario
 * does not reach the caller. The reason travels back through the error string, and the loader
 * prints it.
 */
#include "scenario.h"

#include <json/json.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace streamcore_standin {
namespace {

// An absent key succeeds and leaves *out alone, which is how defaults survive; `object` must
// already be a JSON object.
bool ReadInt32(const Json::Value& object, const char* key, int32_t* out, std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& v = object[key];
  // The range is checked at 64 bits before the cast: 2147483648 is refused, not wrapped to a
  // negative number.
  if (!v.isInt64() || v.asInt64() < INT32_MIN || v.asInt64() > INT32_MAX) {
    *error = std::string("\"") + key + "\" is not a 32-bit integer";
    return false;
  }
  *out = static_cast<int32_t>(v.asInt64());
  return true;
}

// An absent section becomes an empty object, so reading its members finds nothing and keeps their
// defaults.
bool ReadSection(const Json::Value& root, const char* key, Json::Value* section, std::string* error) {
  *section = root.get(key, Json::Value(Json::objectValue));
  if (section->isObject()) return true;
  *error = std::string("\"") + key + "\" is not an object";
  return false;
}

}  // namespace

std::optional<Scenario> ParseScenario(const std::string& json, std::string* error) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(json.data(), json.data() + json.size(), &root, error)) return std::nullopt;
  if (!root.isObject()) {
    *error = "the scenario is not a JSON object";
    return std::nullopt;
  }
  Scenario s;
  Json::Value ticket, launch, stop;
  // Evaluation runs left to right and stops at the first failure, so each section is fetched
  // before its members are read.
  if (!ReadInt32(root, "initialize", &s.initialize, error) ||
      !ReadInt32(root, "launch_request_result", &s.launch_request_result, error) ||
      !ReadSection(root, "ticket", &ticket, error) || !ReadSection(root, "launch", &launch, error) ||
      !ReadSection(root, "stop", &stop, error) || !ReadInt32(ticket, "code", &s.ticket_code, error) ||
      !ReadInt32(launch, "code", &s.launch_code, error) || !ReadInt32(launch, "result", &s.launch_result, error) ||
      !ReadInt32(stop, "code", &s.stop_code, error) || !ReadInt32(stop, "result", &s.stop_result, error)) {
    return std::nullopt;
  }
  // Assigned only when present, because an explicit 0 must stay distinct from no value.
  if (ticket.isMember("result")) {
    int32_t result = 0;
    if (!ReadInt32(ticket, "result", &result, error)) return std::nullopt;
    s.ticket_result = result;
  }
  if (ticket.isMember("ticket")) {
    if (!ticket["ticket"].isString()) {
      *error = "\"ticket\" is not a string";
      return std::nullopt;
    }
    s.ticket = ticket["ticket"].asString();
  }
  if (root.isMember("stream_host_ready")) {
    if (!root["stream_host_ready"].isBool()) {
      *error = "\"stream_host_ready\" is not a boolean";
      return std::nullopt;
    }
    s.stream_host_ready = root["stream_host_ready"].asBool();
  }
  // Seeded with the default, so an absent key writes the same wait back.
  int32_t wait_ms = static_cast<int32_t>(s.connect_wait.count());
  if (!ReadInt32(root, "connect_wait_ms", &wait_ms, error)) return std::nullopt;
  if (wait_ms < 0) {
    *error = "\"connect_wait_ms\" is negative";
    return std::nullopt;
  }
  s.connect_wait = std::chrono::milliseconds(wait_ms);
  return s;
}

Scenario LoadScenarioFromEnvironment() {
  const char* path = std::getenv("STREAMCORE_SCENARIO");
  if (path == nullptr || *path == '\0') return Scenario{};
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  // Stands only when the stream failed; otherwise the parser supplies the reason.
  std::string error = "cannot be read";
  std::optional<Scenario> scenario = in ? ParseScenario(text.str(), &error) : std::nullopt;
  if (!scenario) {
    std::cerr << "streamcore stand-in: scenario " << path << ": " << error << "; the default is used\n";
    return Scenario{};
  }
  return *scenario;
}

}  // namespace streamcore_standin
