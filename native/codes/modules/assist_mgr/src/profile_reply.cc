/*
 * Judges a web reply in stages: the transfer, the JSON parse, the body's own error code and, for a
 * read, the config text. A read folds every failure into nothing, while a store tells an
 * unreadable reply from a refused one.
 */
#include "profile_reply.h"

#include <json/json.h>

#include <cstring>

#include "json_utils.h"

namespace orbion_mac::modules::assist {
namespace {

// A member of an object; null when `value` is no object or lacks it.
const Json::Value* Member(const Json::Value& value, const char* key) {
  // jsoncpp's find throws on a value such as an array or a string, so the type is checked first.
  if (!value.isObject()) return nullptr;
  return value.find(key, key + std::strlen(key));
}

bool TransferOk(const base::QueryProtoResult* result) {
  return result != nullptr && result->result && result->response_code == 0;
}

// The body's "result" object holds an integral "error_code" of 0.
bool ServiceAccepted(const Json::Value& body) {
  const Json::Value* code = Member(body, "result") ? Member(*Member(body, "result"), "error_code") : nullptr;
  // isIntegral also takes a whole double, so 0.0 is accepted like 0.
  return code != nullptr && code->isIntegral() && code->asDouble() == 0.0;
}

}  // namespace

std::optional<std::string> ProfileReadConfig(const base::QueryProtoResult* result) {
  if (!TransferOk(result)) return std::nullopt;
  Json::Value body;
  if (!common::JsonCppParse(result->data, &body, nullptr) || !ServiceAccepted(body)) return std::nullopt;
  const Json::Value* config = Member(body, "client_config");
  if (config == nullptr || !config->isString()) return std::nullopt;
  return config->asString();
}

StoreReply CheckStoreReply(const base::QueryProtoResult* result) {
  StoreReply reply;
  Json::Value body;
  if (!TransferOk(result) || !common::JsonCppParse(result->data, &body, nullptr)) return reply;
  if (ServiceAccepted(body)) {
    reply.outcome = StoreOutcome::kStored;
    return reply;
  }
  reply.outcome = StoreOutcome::kRefused;
  const Json::Value* status = Member(body, "result");
  const Json::Value* code = status ? Member(*status, "error_code") : nullptr;
  // A refusal with code 0 therefore means no usable code: 9 is kept, while "9" leaves 0.
  if (code != nullptr && code->isInt64()) reply.error_code = code->asInt64();
  return reply;
}

}  // namespace orbion_mac::modules::assist
