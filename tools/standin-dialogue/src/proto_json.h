#pragma once

// The IPC envelopes as JSON, for the stand-ins' scripts and output: proto3
// JSON with the schema's field names, enums by name, 64-bit numbers as
// strings. Built from the schema's descriptor sets, so every message of
// both packages is covered without code per message.

#include <json/json.h>

#include <memory>
#include <string>

namespace standin {

class ProtoJson {
 public:
  // Throws std::runtime_error when the descriptor sets cannot be read.
  ProtoJson();
  ~ProtoJson();

  // `type` is a full message name such as "orbion_data.ob_ui.OrbionMessage".
  // False with `error` set for bytes that do not parse.
  bool ToJson(const std::string& type, const std::string& bytes, Json::Value* out, std::string* error) const;
  // False with `error` set for JSON that is not such a message.
  bool FromJson(const std::string& type, const Json::Value& json, std::string* bytes, std::string* error) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace standin
