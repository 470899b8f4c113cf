#pragma once

// How a stored value reads as a boolean, integer, real or text.

#include <cstdint>
#include <optional>
#include <string>

#include "plist_value.h"

namespace orbion_platform::defaults {

bool BoolOf(const plist::Value* value);
std::int64_t IntegerOf(const plist::Value* value);
double DoubleOf(const plist::Value* value);
std::optional<std::string> StringOf(const plist::Value* value);

}  // namespace orbion_platform::defaults
