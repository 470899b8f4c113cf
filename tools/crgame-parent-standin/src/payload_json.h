#pragma once

// Link payloads as JSON for scripts and output. Dictionaries, arrays,
// texts, booleans, integers and reals are themselves; data is
// {"$data": "<base64>"} and a date {"$date": <seconds since 2001>}.

#include <json/json.h>

#include <optional>
#include <string>

#include "plist_value.h"

namespace parent_standin {

Json::Value PayloadToJson(const orbion_platform::plist::Value& value);
// nullopt (reason in *error) for JSON with null, or a "$data" that is no
// base64.
std::optional<orbion_platform::plist::Value> PayloadFromJson(const Json::Value& json, std::string* error);

}  // namespace parent_standin
