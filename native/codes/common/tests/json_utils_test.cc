/*
 * Checks the JSON helpers' contract: serialising gives one compact line with object keys sorted,
 * and parsing reports the outcome through its return value, with the error string empty on success
 * and filled on failure.
 */
#include "json_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonUtilsTest, StringifyIsCompactWithSortedKeys) {
  Json::Value v;
  v["b"] = 1;
  v["a"]["z"] = "t";
  v["a"]["y"] = Json::Value(Json::arrayValue);
  v["a"]["y"].append(1);
  v["a"]["y"].append(2);
  EXPECT_EQ(common::JsonCppStringfy(v), R"({"a":{"y":[1,2],"z":"t"},"b":1})");
}

TEST(JsonUtilsTest, Parse) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true,null]})", true},
      {"// comment\n{\"a\":1}", true},
      {"{\"a\":", false},
      {"", false},
      {std::string(5000, '[') + std::string(5000, ']'), false},  // deeper than the parser goes
  };
  for (const Case& c : cases) {
    Json::Value v;
    // A preset value shows that a successful parse clears the string instead of leaving it as it
    // was.
    std::string error = "untouched";
    EXPECT_EQ(common::JsonCppParse(c.text, &v, &error), c.ok) << c.text.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(v["a"].asInt(), 1);
      EXPECT_EQ(error, "");
    } else {
      EXPECT_FALSE(error.empty()) << c.text.substr(0, 40);
    }
  }
  std::string error;
  EXPECT_FALSE(common::JsonCppParse("{}", nullptr, &error));
}

}  // namespace
