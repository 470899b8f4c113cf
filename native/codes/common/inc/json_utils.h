#pragma once

// JSON with the runtime's fixed settings.

#include <json/json.h>

#include <string>

namespace common {

// Parses the whole text, comments not collected. False (and jsoncpp's error
// text in `error`) on a syntax error, nesting deeper than jsoncpp allows, or
// a null output; never throws.
bool JsonCppParse(const std::string& text, Json::Value* value, std::string* error);

// Compact JSON: no line breaks, no indentation, object members in
// ascending byte order of their keys.
std::string JsonCppStringfy(const Json::Value& value);

}  // namespace common
