// How stored values read through the typed getters.
#include "defaults_conversions.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using orbion_platform::plist::Value;
namespace defaults = orbion_platform::defaults;

// Runs one table of stored values through the four typed getters, so each row pins how a value
// reads as all four types. A missing value goes in as a null pointer and must read as false, 0, 0
// and no string.
TEST(DefaultsConversionsTest, TypedReadsOfEachKindOfValue) {
  struct Case {
    const char* name;
    std::optional<Value> value;
    bool as_bool;
    // Reals lose their fraction toward zero (-2.75 gives -2) and clamp at the limit (1e300 gives
    // the maximum).
    std::int64_t as_integer;
    // The text 9007199254740993 rounds to 9007199254740992 here yet stays exact as an integer, so
    // integer text cannot be read by way of a double.
    double as_double;
    // Data and arrays have no string form, so they give nullopt, not an empty string.
    std::optional<std::string> as_string;
  } cases[] = {
      {"absent", std::nullopt, false, 0, 0, std::nullopt},
      {"true", Value(true), true, 1, 1, "1"},
      {"false", Value(false), false, 0, 0, "0"},
      {"integer", Value(42), true, 42, 42, "42"},
      {"zero", Value(0), false, 0, 0, "0"},
      {"negative real", Value(-2.75), true, -2, -2.75, "-2.75"},
      {"huge real", Value(1e300), true, std::numeric_limits<std::int64_t>::max(), 1e300, "1e+300"},
      {"text YES", Value("YES"), true, 0, 0, "YES"},
      {"text true", Value("true"), true, 0, 0, "true"},
      {"text number", Value("12"), true, 12, 12, "12"},
      {"text big integer", Value("9007199254740993"), true, 9007199254740993, 9007199254740992.0, "9007199254740993"},
      {"text real", Value("0.5"), true, 0, 0.5, "0.5"},
      {"text no", Value("no"), false, 0, 0, "no"},
      {"text with trailing junk", Value("3 apples"), false, 0, 0, "3 apples"},
      {"data", Value::DataOf("1"), false, 0, 0, std::nullopt},
      {"array", Value(Value::Array{1}), false, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value* v = c.value ? &*c.value : nullptr;
    EXPECT_EQ(defaults::BoolOf(v), c.as_bool);
    EXPECT_EQ(defaults::IntegerOf(v), c.as_integer);
    EXPECT_EQ(defaults::DoubleOf(v), c.as_double);
    EXPECT_EQ(defaults::StringOf(v), c.as_string);
  }
}

}  // namespace
