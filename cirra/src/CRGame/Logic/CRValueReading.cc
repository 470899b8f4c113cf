/*
 * Turns loosely typed plist values into integers, booleans, single-precision numbers and text.
 * Entry gives a pointer into the dictionary, or null for an absent key, and the readers accept
 * that null, so a lookup can be passed straight on. Each reader tries the value's possible types
 * in turn and ends in a neutral result: 0, false, NaN or none.
 */
#include "Logic/CRValueReading.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace crgame {

const Value* Entry(const Dictionary& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

int64_t IntegerValue(const Value* value) {
  if (value == nullptr) return 0;
  if (const int64_t* i = value->AsInteger()) return *i;
  if (const double* r = value->AsReal()) {
    if (!std::isfinite(*r)) return 0;
    // Casting a real outside the range of int64_t is undefined, so large ones are clamped first.
    // The bound sits a little below 2^63 (about 9.223e18).
    if (*r >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (*r <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*r);
  }
  if (const bool* b = value->AsBoolean()) return *b ? 1 : 0;
  if (const std::string* s = value->AsString()) {
    // strtoll reports overflow through errno and never clears it, hence the reset. "12abc" gives
    // 12, while "99999999999999999999" overflows and gives 0, not the clamped maximum a real would
    // give.
    errno = 0;
    long long parsed = std::strtoll(s->c_str(), nullptr, 10);
    return errno == 0 ? parsed : 0;
  }
  return 0;
}

bool BoolValue(const Value* value) {
  if (value == nullptr) return false;
  if (const bool* b = value->AsBoolean()) return *b;
  if (const std::string* s = value->AsString()) {
    size_t at = s->find_first_not_of(" \t\n");
    if (at != std::string::npos && std::string("YyTt").find((*s)[at]) != std::string::npos) return true;
    // Text goes through its leading integer, so "0.5" is false although the real 0.5 is true.
    return IntegerValue(value) != 0;
  }
  // Tested directly, because IntegerValue would truncate 0.5 to 0.
  if (const double* r = value->AsReal()) return *r != 0;
  return IntegerValue(value) != 0;
}

namespace {

// Beyond the range of single precision a number is infinite, as the
// platform's conversion makes it.
double RoundedToSinglePrecision(double number) {
  if (std::isnan(number)) return number;
  // Must precede the cast below: narrowing a finite double beyond float's range is undefined.
  if (std::fabs(number) > std::numeric_limits<float>::max()) {
    return std::copysign(std::numeric_limits<double>::infinity(), number);
  }
  return static_cast<float>(number);
}

}  // namespace

double SinglePrecisionValue(const Value* value) {
  if (value != nullptr) {
    if (const double* real = value->AsReal()) return RoundedToSinglePrecision(*real);
    if (const int64_t* integer = value->AsInteger()) return static_cast<float>(*integer);
    if (const std::string* text = value->AsString()) {
      char* end = nullptr;
      const double number = std::strtod(text->c_str(), &end);
      // An unmoved end means that no number was read: "abc" falls through to NaN, "1.5x" gives
      // 1.5.
      if (end != text->c_str()) return RoundedToSinglePrecision(number);
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::string> StringValue(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const std::string* s = value->AsString()) return *s;
  if (const int64_t* i = value->AsInteger()) return std::to_string(*i);
  if (const double* r = value->AsReal()) {
    // The shortest text that reads back as the same number.
    char text[64];
    // Seventeen digits suffice for any double, but fewer often do: 0.1 stops at 15 as "0.1". NaN
    // equals nothing, so it runs through all three rounds and keeps the last text.
    for (int digits = 15; digits <= 17; ++digits) {
      std::snprintf(text, sizeof(text), "%.*g", digits, *r);
      if (std::strtod(text, nullptr) == *r) break;
    }
    return std::string(text);
  }
  if (const bool* b = value->AsBoolean()) return std::string(*b ? "1" : "0");
  return std::nullopt;
}

std::string DescribeOrNull(const Value* value) {
  return value == nullptr ? "(null)" : orbion_platform::plist::DescribeForLog(*value);
}

std::string DescribeOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

}  // namespace crgame
