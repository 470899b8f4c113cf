/*
 * Converts link payloads to JSON and back by walking the tree of values recursively. Kinds that
 * JSON lacks travel as objects with a single "$" member, whose spelling both directions must
 * share; "$uid" is only written, and read back it is a plain dictionary. Going to JSON cannot be
 * refused, while coming back a single bad value anywhere makes the whole conversion fail.
 */
#include "payload_json.h"

#include <openssl/evp.h>

namespace parent_standin {
namespace {

using orbion_platform::plist::Date;
using orbion_platform::plist::Value;

std::string Base64(const Value::Data& data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 4 bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  // Cuts the NUL off again, as the returned count leaves it out (8 for 4 bytes).
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Value::Data> FromBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // The extra byte keeps the buffer from being empty when the text is.
  Value::Data out(text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(n);
  // Each trailing '=' stands for one byte too many: "AAE=" decodes to 3 bytes, of which 2 remain.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;
  out.resize(size);
  return out;
}

}  // namespace

Json::Value PayloadToJson(const Value& value) {
  switch (value.type()) {
    case orbion_platform::plist::Type::kDictionary: {
      Json::Value out(Json::objectValue);
      for (const auto& [key, item] : *value.AsDictionary()) out[key] = PayloadToJson(item);
      return out;
    }
    case orbion_platform::plist::Type::kArray: {
      Json::Value out(Json::arrayValue);
      for (const auto& item : *value.AsArray()) out.append(PayloadToJson(item));
      return out;
    }
    // The cast picks one of Json::Value's integer constructors, so the full 64-bit range is kept.
    case orbion_platform::plist::Type::kInteger: return Json::Value(static_cast<Json::Int64>(*value.AsInteger()));
    case orbion_platform::plist::Type::kReal: return Json::Value(*value.AsReal());
    case orbion_platform::plist::Type::kString: return Json::Value(*value.AsString());
    case orbion_platform::plist::Type::kBoolean: return Json::Value(*value.AsBoolean());
    case orbion_platform::plist::Type::kData: {
      Json::Value out(Json::objectValue);
      out["$data"] = Base64(*value.AsData());
      return out;
    }
    case orbion_platform::plist::Type::kDate: {
      Json::Value out(Json::objectValue);
      out["$date"] = value.AsDate()->seconds_since_2001;
      return out;
    }
    // Handled after the switch, so that every path through the function returns a value.
    case orbion_platform::plist::Type::kUid: break;
  }
  Json::Value out(Json::objectValue);
  out["$uid"] = static_cast<Json::UInt64>(value.AsUid()->index);
  return out;
}

// Nested calls pass on the same `error`, so the reason set deepest down reaches the caller.
// `error` may be null.
std::optional<Value> PayloadFromJson(const Json::Value& json, std::string* error) {
  switch (json.type()) {
    case Json::objectValue: {
      // Only an object with "$data" as its sole member is data; {"$data": "AAE=", "x": 1} is an
      // ordinary dictionary. A sole "$data" that is no text is refused, not read as a dictionary.
      if (json.size() == 1 && json.isMember("$data")) {
        auto data = json["$data"].isString() ? FromBase64(json["$data"].asString()) : std::nullopt;
        if (!data && error) *error = "\"$data\" is not base64";
        if (!data) return std::nullopt;
        return Value(std::move(*data));
      }
      // A "$date" that is not a number falls through and becomes a dictionary with that key.
      if (json.size() == 1 && json.isMember("$date") && json["$date"].isNumeric())
        return Value(Date{json["$date"].asDouble()});
      Value::Dictionary out;
      for (const auto& key : json.getMemberNames()) {
        auto item = PayloadFromJson(json[key], error);
        if (!item) return std::nullopt;
        out.emplace(key, std::move(*item));
      }
      return Value(std::move(out));
    }
    case Json::arrayValue: {
      Value::Array out;
      for (const auto& element : json) {
        auto item = PayloadFromJson(element, error);
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
      }
      return Value(std::move(out));
    }
    case Json::stringValue: return Value(json.asString());
    case Json::booleanValue: return Value(json.asBool());
    case Json::intValue: return Value(static_cast<long long>(json.asInt64()));
    // Kept apart from intValue because numbers of 2^63 and above do not fit a signed 64-bit
    // integer, and asInt64 would throw on them.
    case Json::uintValue: return Value(static_cast<unsigned long long>(json.asUInt64()));
    case Json::realValue: return Value(json.asDouble());
    case Json::nullValue: break;
  }
  if (error) *error = "a payload holds no null";
  return std::nullopt;
}

}  // namespace parent_standin
