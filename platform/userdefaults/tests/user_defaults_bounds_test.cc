// User defaults keep to what their reader reads: a write whose suite the
// reader would refuse is refused. Large single-threaded cases, apart from
// the tests of programs sharing a suite (which the ThreadSanitizer run
// takes).
#include <gtest/gtest.h>

#include <string>

#include "archive_shapes.h"
#include "open_suite.h"
#include "plist_io.h"
#include "test_support/temp_dir.h"
#include "user_defaults.h"

namespace {

using orbion_platform::plist::Value;
using Dict = Value::Dictionary;
using Array = Value::Array;
using plist_shapes::Nested;
using user_defaults_test::OpenSuite;

// A suite its reader would refuse is never written: the write that would
// make it is refused with the reason, the file and what the program reads
// stay as they were, and every program still reads every other key (the
// suite is not taken for unreadable and moved aside by a later write).
TEST(UserDefaultsTest, AWriteThatWouldPassTheReadersBoundsIsRefused) {
  using orbion_platform::plist::kMaxDepth;
  using orbion_platform::plist::kMaxNodes;
  struct Case {
    const char* name;
    Value (*stored)();   // under "stored" before
    Value (*refused)();  // then under "refused"
    const char* reason;
  } cases[] = {
      // The suite's dictionary is the first level.
      {"a value nested 256 deep", [] { return Nested(2, 1); }, [] { return Nested(kMaxDepth - 1, Array{}); },
       "deeper than 256"},
      {"2^20 + 1 small values", [] { return Value(1); }, [] { return Value(Array(kMaxNodes, true)); },
       "more than 1048576 values"},
      // Written once in the file, read at each place.
      {"one 40 MiB text under a second key", [] { return Value(std::string(40 << 20, 't')); },
       [] { return Value(std::string(40 << 20, 't')); }, "bytes of text and data"},
      // 63 MB of text, and a reference, a marker and an offset for each.
      {"700,000 distinct texts of 90 bytes",
       [] { return Value(1); },
       [] {
         Array texts;
         for (int i = 0; i < 700000; ++i) texts.emplace_back(std::to_string(1000000 + i) + std::string(83, 't'));
         return Value(std::move(texts));
       },
       "a list of more than 67108864 bytes"},
  };
  int suite = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "com.brinmoor.test." + std::to_string(suite++);
    auto defaults = OpenSuite(name);
    const Dict before{{"kept", "yes"}, {"stored", c.stored()}};
    for (const auto& [key, value] : before) ASSERT_TRUE(defaults->SetObject(key, value));
    const std::string file = test_support::ReadFile(defaults->path());

    std::string error;
    EXPECT_FALSE(defaults->SetObject("refused", c.refused(), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(defaults->path()), std::string::npos) << error;
    EXPECT_EQ(test_support::ReadFile(defaults->path()), file);
    EXPECT_EQ(defaults->DictionaryRepresentation(), before);
    auto fresh = OpenSuite(name);
    EXPECT_EQ(fresh->DictionaryRepresentation(), before);
    // The next ordinary write keeps them all.
    ASSERT_TRUE(fresh->SetInteger("next", 1));
    EXPECT_EQ(defaults->DictionaryRepresentation().size(), 3u);
  }
}

}  // namespace
