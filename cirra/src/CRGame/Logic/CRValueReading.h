#pragma once

// How the window program reads the loosely typed values of command
// payloads and game-status contexts: numbers given as text count, a missing
// value reads as 0, false or none.

#include <cstdint>
#include <optional>
#include <string>

#include "plist_value.h"

namespace crgame {

using Value = orbion_platform::plist::Value;
using Dictionary = Value::Dictionary;

// The entry under `key`, or nullptr.
const Value* Entry(const Dictionary& dictionary, const std::string& key);
// Integers as they are, reals truncated toward zero, booleans 0 or 1, text
// by its leading decimal integer (0 when it has none); anything else 0.
int64_t IntegerValue(const Value* value);
// Booleans as they are, numbers when not 0, text that reads as a non-zero
// integer or begins with Y, y, T or t; anything else false.
bool BoolValue(const Value* value);
// Numbers, and text by its leading decimal number, rounded to single
// precision; not a number (NaN) when missing or no number.
double SinglePrecisionValue(const Value* value);
// Text as it is and numbers as decimal text; none for anything else.
std::optional<std::string> StringValue(const Value* value);
// A one-line description for logs (DescribeForLog: cut to a few KiB, a
// peer's value may hold far more); "(null)" for none.
std::string DescribeOrNull(const Value* value);
std::string DescribeOrNull(const std::optional<std::string>& text);

}  // namespace crgame
