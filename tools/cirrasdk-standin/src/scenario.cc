/*
 * Parses scenario JSON into a Scenario and loads the one the environment names. The readers that
 * take a key share a convention: an absent key returns true and leaves the default in the output,
 * while a key of the wrong type returns false with a reason in *error. ParseScenario reads the
 * sections in turn, leaves the game-related ones to ParseGameSections and gives up at the first
 * failure, dropping its half-filled local Scenario. Keys that nothing here asks for are passed
 * over without a message. LoadScenarioFromEnvironment turns a failure into a line on standard
 * error and the default scenario.
 */
#include "scenario.h"

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace cirrasdk_standin {
namespace {

using orbion_platform::plist::Value;

// The caller puts the default into *out beforehand. A key that is present with null is an error,
// not the same as an absent one, while a real with a whole value such as 3.0 passes jsoncpp's
// isInt64.
bool ReadInt(const Json::Value& object, const char* key, int64_t* out, std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& v = object[key];
  if (!v.isInt64()) {
    *error = std::string("\"") + key + "\" is not an integer";
    return false;
  }
  *out = v.asInt64();
  return true;
}

bool ReadInt32(const Json::Value& object, const char* key, int32_t* out, std::string* error) {
  // Starting from the current *out makes an absent key harmless: the default passes the range
  // check and is written back unchanged.
  int64_t wide = *out;
  if (!ReadInt(object, key, &wide, error)) return false;
  if (wide < INT32_MIN || wide > INT32_MAX) {
    *error = std::string("\"") + key + "\" is out of range";
    return false;
  }
  *out = static_cast<int32_t>(wide);
  return true;
}

bool ReadString(const Json::Value& object, const char* key, std::string* out, std::string* error) {
  if (!object.isMember(key)) return true;
  if (!object[key].isString()) {
    *error = std::string("\"") + key + "\" is not a string";
    return false;
  }
  *out = object[key].asString();
  return true;
}

// Fields left out keep what *out held. With a default of 2/20003/22001, {"code": 5} gives
// 2/5/22001; with a fresh ErrorTriple it gives 0/5/0.
bool ReadError(const Json::Value& object, const char* key, ErrorTriple* out, std::string* error) {
  if (!object.isMember(key)) return true;
  const Json::Value& e = object[key];
  if (!e.isObject()) {
    *error = std::string("\"") + key + "\" is not an object";
    return false;
  }
  return ReadInt32(e, "module", &out->module, error) && ReadInt32(e, "code", &out->code, error) &&
         ReadInt32(e, "sub_code", &out->sub_code, error);
}

// JSON to a property-list value: objects, arrays, texts, booleans,
// integers and reals; null has no form there.
std::optional<Value> ToPlist(const Json::Value& json) {
  // Recursive, and a single null at any depth makes the whole conversion fail instead of leaving
  // out that entry.
  switch (json.type()) {
    case Json::objectValue: {
      Value::Dictionary d;
      for (const auto& name : json.getMemberNames()) {
        auto v = ToPlist(json[name]);
        if (!v) return std::nullopt;
        d.emplace(name, std::move(*v));
      }
      return Value(std::move(d));
    }
    case Json::arrayValue: {
      Value::Array a;
      for (const auto& item : json) {
        auto v = ToPlist(item);
        if (!v) return std::nullopt;
        a.push_back(std::move(*v));
      }
      return Value(std::move(a));
    }
    case Json::stringValue: return Value(json.asString());
    case Json::booleanValue: return Value(json.asBool());
    case Json::intValue:
    case Json::uintValue:
      // Unsigned numbers above the int64 maximum become reals and may lose digits:
      // 18446744073709551615 turns into 18446744073709551616.0.
      if (json.isInt64()) return Value(static_cast<long long>(json.asInt64()));
      return Value(json.asDouble());
    case Json::realValue: return Value(json.asDouble());
    default: return std::nullopt;
  }
}

bool ReadDictionary(const Json::Value& json, const std::string& what, Value::Dictionary* out, std::string* error) {
  auto v = ToPlist(json);
  // Two failures share this message: a value without a property-list form somewhere inside, and a
  // convertible value that is not an object at the top.
  if (!v || !v->AsDictionary()) {
    *error = what + " is not an object of plain values";
    return false;
  }
  *out = *v->AsDictionary();
  return true;
}

// [{"status": n, "context": {...}, "after_frames": k}, ...]
bool ReadStatusScript(const Json::Value& json, const std::string& what, StatusScript* out, std::string* error) {
  if (!json.isArray()) {
    *error = what + " is not an array";
    return false;
  }
  // Entries are appended as they are read, so after a failure *out may hold the earlier ones. The
  // callers here pass a fresh script and discard it on failure.
  for (const auto& item : json) {
    if (!item.isObject()) {
      *error = what + " holds a non-object";
      return false;
    }
    ScriptedStatus status;
    // The status has to be checked for by hand, since ReadInt32 would take an absent one as 0.
    if (!item.isMember("status")) {
      *error = what + " holds an entry without \"status\"";
      return false;
    }
    if (!ReadInt32(item, "status", &status.status, error) || !ReadInt(item, "after_frames", &status.after_frames, error)) {
      return false;
    }
    // Frames are counted from 1 and GameSession::Play compares for equality, so an entry with 0 or
    // less would never be reported.
    if (status.after_frames < 1) {
      *error = what + ": \"after_frames\" must be at least 1";
      return false;
    }
    if (item.isMember("context") && !ReadDictionary(item["context"], what + " context", &status.context, error)) {
      return false;
    }
    out->push_back(std::move(status));
  }
  return true;
}

// Keeps absent and empty apart: without the key *out stays as it was, while [] gives a present
// script with no statuses, which replaces the default ones.
bool ReadOptionalScript(const Json::Value& object, const char* key, std::optional<StatusScript>* out,
                        std::string* error) {
  if (!object.isMember(key)) return true;
  StatusScript script;
  if (!ReadStatusScript(object[key], std::string("\"") + key + "\"", &script, error)) return false;
  *out = std::move(script);
  return true;
}

// Every section is optional. On failure *s may be partly filled, so the caller must not use it.
bool ParseGameSections(const Json::Value& root, Scenario* s, std::string* error) {
  if (root.isMember("start")) {
    const Json::Value& start = root["start"];
    // The type is checked before the section's keys are looked up, because jsoncpp's isMember
    // accepts only objects and null and raises an error on other types.
    if (!start.isObject()) {
      *error = "\"start\" is not an object";
      return false;
    }
    if (!ReadError(start, "token_error", &s->start_token_error, error)) return false;
    if (start.isMember("attempts")) {
      if (!start["attempts"].isArray()) {
        *error = "\"attempts\" is not an array";
        return false;
      }
      // Order matters: the position in the list is the number of the start call it answers, and an
      // empty inner array still takes up a position.
      for (const auto& attempt : start["attempts"]) {
        StatusScript script;
        if (!ReadStatusScript(attempt, "a start attempt", &script, error)) return false;
        s->start_attempts.push_back(std::move(script));
      }
    }
  }
  if (!ReadOptionalScript(root, "schedule", &s->schedule, error) ||
      !ReadOptionalScript(root, "bandwidth_test", &s->bandwidth_test, error)) {
    return false;
  }
  if (root.isMember("play")) {
    const Json::Value& play = root["play"];
    if (!play.isObject()) {
      *error = "\"play\" is not an object";
      return false;
    }
    if (!ReadOptionalScript(play, "statuses", &s->play, error)) return false;
    if (play.isMember("statistics") && !ReadDictionary(play["statistics"], "\"statistics\"", &s->statistics, error)) {
      return false;
    }
    if (play.isMember("controller_input")) {
      const Json::Value& input = play["controller_input"];
      // The values are read straight into the scenario, so a key left out keeps its default:
      // {"until_frame": 10} leaves every_frames at 1.
      auto& c = s->controller_input;
      if (!input.isObject()) {
        *error = "\"controller_input\" is not an object";
        return false;
      }
      if (!ReadInt(input, "every_frames", &c.every_frames, error) ||
          !ReadInt(input, "until_frame", &c.until_frame, error)) {
        return false;
      }
      // Checked after both reads, on the values that will be in force. An until_frame of 0 is
      // allowed and means no input.
      if (c.every_frames < 1 || c.until_frame < 0) {
        *error = "\"controller_input\" is out of range";
        return false;
      }
    }
  }
  if (root.isMember("channel_reply")) {
    Value::Dictionary reply;
    if (!ReadDictionary(root["channel_reply"], "\"channel_reply\"", &reply, error)) return false;
    s->channel_reply = std::move(reply);
  }
  if (root.isMember("game_tips")) {
    // Set before looking at the value, so that "game_tips": null can say "no tips": the flag is
    // true and game_tips stays empty. Without the key the flag stays false and the default tips
    // apply.
    s->game_tips_given = true;
    if (!root["game_tips"].isNull()) {
      Value::Dictionary tips;
      if (!ReadDictionary(root["game_tips"], "\"game_tips\"", &tips, error)) return false;
      s->game_tips = std::move(tips);
    }
  }
  return true;
}

bool ParseJsonText(const std::string& json, Json::Value* root, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string reason;
  if (reader->parse(json.data(), json.data() + json.size(), root, &reason)) return true;
  *error = "not JSON: " + reason;
  return false;
}

}  // namespace

// Uses the same entry reader as the scenario, so the same rules hold, including an after_frames of
// at least 1. An empty array is a valid list with no statuses.
std::optional<StatusScript> ParseStatusList(const std::string& json, std::string* error) {
  Json::Value root;
  if (!ParseJsonText(json, &root, error)) return std::nullopt;
  StatusScript script;
  if (!ReadStatusScript(root, "the status list", &script, error)) return std::nullopt;
  return script;
}

std::optional<Scenario> ParseScenario(const std::string& json, std::string* error) {
  Json::Value root;
  if (!ParseJsonText(json, &root, error)) return std::nullopt;
  if (!root.isObject()) {
    *error = "the scenario is not a JSON object";
    return std::nullopt;
  }
  Scenario s;
  if (root.isMember("init")) {
    const Json::Value& init = root["init"];
    if (!init.isObject()) {
      *error = "\"init\" is not an object";
      return std::nullopt;
    }
    // The presence of "error" is what counts: {"error": {}} sets init_error to 0/0/0, which is
    // still an error given, while {"init": {}} leaves init successful.
    if (init.isMember("error")) {
      ErrorTriple e;
      if (!ReadError(init, "error", &e, error)) return std::nullopt;
      s.init_error = e;
    }
  }
  if (root.isMember("auth")) {
    const Json::Value& auth = root["auth"];
    if (!auth.isObject()) {
      *error = "\"auth\" is not an object";
      return std::nullopt;
    }
    if (auth.isMember("accepted_tickets")) {
      const Json::Value& list = auth["accepted_tickets"];
      if (!list.isArray()) {
        *error = "\"accepted_tickets\" is not an array";
        return std::nullopt;
      }
      // Collected in a local set and then moved into the optional, so an empty list ends up as a
      // present, empty set that names no accepted ticket, unlike a missing list. Duplicates
      // collapse.
      std::set<std::string> tickets;
      for (const auto& t : list) {
        if (!t.isString()) {
          *error = "\"accepted_tickets\" holds a non-string";
          return std::nullopt;
        }
        tickets.insert(t.asString());
      }
      s.accepted_tickets = std::move(tickets);
    }
    if (!ReadError(auth, "error", &s.auth_error, error) || !ReadString(auth, "open_id", &s.open_id, error) ||
        !ReadString(auth, "user_id", &s.user_id, error) || !ReadString(auth, "session", &s.session, error) ||
        !ReadString(auth, "token", &s.token, error) || !ReadInt32(auth, "type", &s.auth_type, error)) {
      return std::nullopt;
    }
  }
  if (root.isMember("exchange")) {
    const Json::Value& ex = root["exchange"];
    if (!ex.isObject()) {
      *error = "\"exchange\" is not an object";
      return std::nullopt;
    }
    if (!ReadError(ex, "error", &s.exchange_error, error)) return std::nullopt;
    if (ex.isMember("games")) {
      const Json::Value& games = ex["games"];
      if (!games.isObject()) {
        *error = "\"games\" is not an object";
        return std::nullopt;
      }
      std::map<int64_t, ExchangedGame> map;
      for (const auto& key : games.getMemberNames()) {
        char* end = nullptr;
        // strtoll reports overflow only through errno and does not clear it on success, so an
        // older value has to be reset first.
        errno = 0;
        long long id = std::strtoll(key.c_str(), &end, 10);
        // *end catches trailing text such as "12x", and errno catches numbers beyond the range of
        // long long. The empty key needs its own test because strtoll would return 0 with *end at
        // the terminator.
        if (key.empty() || *end != '\0' || errno != 0) {
          *error = "game key \"" + key + "\" is not a number";
          return std::nullopt;
        }
        ExchangedGame g;
        const Json::Value& entry = games[key];
        // A field left out keeps its default, so an entry without "game_id" gets 0 and not the
        // number of its key.
        if (!entry.isObject() || !ReadInt32(entry, "game_id", &g.game_id, error) ||
            !ReadString(entry, "name", &g.name, error) || !ReadInt32(entry, "type", &g.type, error)) {
          // The readers have already written their reason, so an empty text can only mean the
          // entry was no object. This relies on the caller passing in an empty *error.
          if (error->empty()) *error = "game \"" + key + "\" is not an object";
          return std::nullopt;
        }
        // Different keys can give the same number, for example "07" and "7"; the one visited later
        // replaces the earlier.
        map[id] = g;
      }
      s.games = std::move(map);
    }
  }
  if (root.isMember("update_information")) {
    auto v = ToPlist(root["update_information"]);
    if (!v || !v->AsDictionary()) {
      *error = "\"update_information\" is not an object of plain values";
      return std::nullopt;
    }
    s.update_information = *v->AsDictionary();
  }
  int64_t events = 0;
  if (!ReadInt(root, "controller_events", &events, error)) return std::nullopt;
  // The bound also makes the narrowing to int below lossless.
  if (events < 0 || events > 1000000) {
    *error = "\"controller_events\" is out of range";
    return std::nullopt;
  }
  s.controller_events = static_cast<int>(events);
  if (root.isMember("report_log_notification")) {
    if (!root["report_log_notification"].isBool()) {
      *error = "\"report_log_notification\" is not a boolean";
      return std::nullopt;
    }
    s.report_log_notification = root["report_log_notification"].asBool();
  }
  // Runs on the same Scenario, so a failure here also discards the sections read above.
  if (!ParseGameSections(root, &s, error)) return std::nullopt;
  return s;
}

Scenario LoadScenarioFromEnvironment() {
  const char* path = std::getenv("CIRRASDK_SCENARIO");
  // An empty variable counts as unset, and neither case prints anything.
  if (path == nullptr || *path == '\0') return Scenario{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "CirraSDK stand-in: cannot read the scenario " << path << "; using the default\n";
    return Scenario{};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string error;
  auto s = ParseScenario(bytes.str(), &error);
  // One bad field gives up the entire file: the sections that were read correctly are not kept,
  // and the program goes on with the default scenario.
  if (!s) {
    std::cerr << "CirraSDK stand-in: scenario " << path << ": " << error << "; using the default\n";
    return Scenario{};
  }
  return *s;
}

}  // namespace cirrasdk_standin
