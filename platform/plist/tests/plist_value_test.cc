// Descriptions of values: whole for tests and tools, cut to a bound for
// logs, with what was left out counted.
#include <gtest/gtest.h>

#include <string>

#include "plist_value.h"

namespace {

using orbion_platform::plist::Describe;
using orbion_platform::plist::Value;
using Dict = Value::Dictionary;
using Array = Value::Array;

std::string Note(std::uint64_t values, std::uint64_t bytes) {
  return " ... [left out: " + std::to_string(values) + " values, " + std::to_string(bytes) +
         " bytes of text and data]";
}

std::string Times(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

Value ManyIntegers(int count) {
  Array items;
  for (int i = 0; i < count; ++i) items.emplace_back(i);
  return items;
}

TEST(PlistValueTest, ADescriptionIsCutAtItsBoundAndSaysWhatWasLeftOut) {
  const struct {
    const char* name;
    Value value;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"a value that fits is described whole", Dict{{"a\"b", Array{1, 2.5, true}}, {"t", "x\x01y"}}, 4096,
       R"({"a\"b": [1, 2.5, true], "t": "x\u0001y"})"},
      // "<" and 2 digits a byte: 2,047 bytes shown.
      {"data", Value::DataOf(std::string(65536, '\xd7')), 4096, "<" + Times("d7", 2047) + Note(0, 65536 - 2047)},
      // A quote and 6 characters a control character: 682 shown.
      {"control characters", std::string(100000, '\x01'), 4096, "\"" + Times("\\u0001", 682) + Note(0, 100000 - 682)},
      // Never inside a character of two bytes.
      {"UTF-8 text", Times("\u00e9", 3000), 102, "\"" + Times("\u00e9", 50) + Note(0, 6000 - 100)},
      // "[0, 1, ... 17, " fits in 64: the items from 18 on are left out.
      {"many values", ManyIntegers(100000), 64,
       "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, " + Note(100000 - 18, 0)},
      // Keys left out count as text; the values under them as values.
      {"a dictionary", Dict{{"first", std::string(10, 'v')}, {"second", Dict{{"inner", Array{1, "ab"}}}}}, 12,
       "{\"first\": \"v" + Note(4, 9 + 6 + 5 + 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string described = Describe(c.value, c.max);
    EXPECT_EQ(described, c.expected);
    EXPECT_LE(described.size(), c.max + Note(1000000, 1000000000).size());
    if (described.find(" ... [left out") == std::string::npos) {
      EXPECT_EQ(described, Describe(c.value));
    }
    // A dictionary held as it is reads the same.
    if (const Dict* dictionary = c.value.AsDictionary()) {
      EXPECT_EQ(Describe(*dictionary, c.max), c.expected);
    }
  }
  // Left out whole, a dictionary is one value with its keys and values.
  EXPECT_EQ(Describe(Dict{{"k", "vv"}}, 0), Describe(Value(Dict{{"k", "vv"}}), 0));
}

}  // namespace
