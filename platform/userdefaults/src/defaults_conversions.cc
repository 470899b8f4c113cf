/*
 * Reads a property list value of one type as another, for the typed getters of UserDefaults. Each
 * conversion tests the stored types in turn and takes the first that matches. A null pointer,
 * which the getters pass for an absent key, ends like data, an array or a dictionary: false, zero
 * or no text. Texts that hold numbers go through one shared parser, so "1e3" is true, 1000 and
 * 1000.0.
 */
#include "defaults_conversions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <strings.h>

namespace orbion_platform::defaults {
namespace {

// The whole text as a number; nothing when anything but blanks follows it.
std::optional<double> ParseReal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  // "1e999" sets ERANGE and is refused, but "inf" passes as infinity, which ClampToInteger then
  // bounds.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || std::isnan(v)) return std::nullopt;
  return v;
}

std::int64_t ClampToInteger(double v) {
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, one past the largest integer, so >= is needed: casting
  // 2^63 itself would be undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool BoolOf(const plist::Value* value) {
  if (value == nullptr) return false;
  if (const bool* b = value->AsBoolean()) return *b;
  if (const std::int64_t* i = value->AsInteger()) return *i != 0;
  if (const double* r = value->AsReal()) return *r != 0;
  if (const std::string* s = value->AsString()) {
    if (strcasecmp(s->c_str(), "yes") == 0 || strcasecmp(s->c_str(), "true") == 0) return true;
    auto number = ParseReal(*s);
    // "0.5" is true here, though IntegerOf truncates it to 0.
    return number && *number != 0;
  }
  return false;
}

std::int64_t IntegerOf(const plist::Value* value) {
  if (value == nullptr) return 0;
  if (const std::int64_t* i = value->AsInteger()) return *i;
  if (const bool* b = value->AsBoolean()) return *b ? 1 : 0;
  if (const double* r = value->AsReal()) return ClampToInteger(*r);
  if (const std::string* s = value->AsString()) {
    // Whole integers exactly (a double would round beyond 2^53).
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s->c_str(), &end, 10);
    // "12.7" stops at the point and "9223372036854775808" sets ERANGE; both fall through to the
    // double, giving 12 and the largest integer.
    if (!s->empty() && *end == '\0' && errno == 0) return v;
    auto number = ParseReal(*s);
    return number ? ClampToInteger(*number) : 0;
  }
  return 0;
}

double DoubleOf(const plist::Value* value) {
  if (value == nullptr) return 0;
  if (const double* r = value->AsReal()) return *r;
  if (const std::int64_t* i = value->AsInteger()) return static_cast<double>(*i);
  if (const bool* b = value->AsBoolean()) return *b ? 1 : 0;
  if (const std::string* s = value->AsString()) return ParseReal(*s).value_or(0);
  return 0;
}

std::optional<std::string> StringOf(const plist::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const std::string* s = value->AsString()) return *s;
  if (const std::int64_t* i = value->AsInteger()) return std::to_string(*i);
  if (const double* r = value->AsReal()) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.17g", *r);
    // The shortest form that reads back the same.
    for (int precision = 1; precision <= 17; ++precision) {
      // 0.1 stops at one digit as "0.1", and 100.0 gives "1e+02"; 17 digits are enough for every
      // finite double.
      std::snprintf(buf, sizeof(buf), "%.*g", precision, *r);
      if (std::strtod(buf, nullptr) == *r) break;
    }
    return std::string(buf);
  }
  if (const bool* b = value->AsBoolean()) return std::string(*b ? "1" : "0");
  return std::nullopt;
}

}  // namespace orbion_platform::defaults
