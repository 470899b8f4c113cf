// User defaults keep to what their reader reads: a write whose suite the
// reader would refuse is refused. Large single-threaded cases, apart from
// the tests of programs sharing a suite (which the ThreadSanitizer run
// takes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_shapes.h"
#include "kept_file.h"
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

// The value under "refused" that makes the suite {"kept", "stored",
// "refused"} `suite_bytes` long: a text's list is the text and a frame of
// the same length for all texts of a few KiB to many MiB.
Value TextMakingTheSuite(const Dict& before, std::size_t suite_bytes) {
  Dict probe = before;
  const std::size_t probe_length = 1 << 20;
  probe["refused"] = std::string(probe_length, 'r');
  const std::size_t frame = orbion_platform::plist::Write(probe, orbion_platform::plist::Format::kBinary)->size() -
                            probe_length;
  return std::string(suite_bytes - frame, 'r');
}

// A suite its reader would refuse is never written: the write that would
// make it is refused with the reason, the file and what the program reads
// stay as they were, and every program still reads every other key (the
// suite is not taken for unreadable and moved aside by a later write). A
// suite as long as its reader reads is written and read back.
TEST(UserDefaultsTest, AWriteThatWouldPassTheReadersBoundsIsRefused) {
  using orbion_platform::UserDefaults;
  using orbion_platform::plist::kMaxDepth;
  struct Case {
    const char* name;
    Value (*stored)();                  // under "stored" before
    Value (*refused)(const Dict& before);  // then under "refused"
    const char* reason;                 // nullptr: written and read back
    bool fills_the_bytes = false;       // written: the suite as long as it may be
  } cases[] = {
      // The suite's dictionary is the first level.
      {"a value nested 256 deep", [] { return Nested(2, 1); },
       [](const Dict&) { return Nested(kMaxDepth - 1, Array{}); }, "deeper than 256"},
      // The dictionary, its three keys, "yes", 1 and the array are 7.
      {"as many values as a suite may hold", [] { return Value(1); },
       [](const Dict&) { return Value(Array(65536 - 7, true)); }, nullptr},
      {"one value more", [] { return Value(1); }, [](const Dict&) { return Value(Array(65536 - 6, true)); },
       "more than 65536 values"},
      // One text from four places, each counted: with the three keys and
      // "yes" (20 bytes), as much text as a suite may hold (8 MiB).
      {"as much text as a suite may hold", [] { return Value(1); },
       [](const Dict&) { return Value(Array(4, std::string(((8u << 20) - 20) / 4, 'r'))); }, nullptr},
      {"one byte more", [] { return Value(1); },
       [](const Dict&) {
         const std::string text(((8u << 20) - 20) / 4, 'r');
         return Value(Array{text, text, text, text, "r"});
       },
       "more than 8388608 bytes of text and data"},
      {"a suite as long as it may be", [] { return Value(std::string(3 << 20, 's')); },
       [](const Dict& before) { return TextMakingTheSuite(before, UserDefaults::kMaxSuiteBytes); }, nullptr, true},
      {"a suite one byte longer", [] { return Value(std::string(3 << 20, 's')); },
       [](const Dict& before) { return TextMakingTheSuite(before, UserDefaults::kMaxSuiteBytes + 1); },
       "a list of more than 4194304 bytes"},
  };
  int suite = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "com.brinmoor.test." + std::to_string(suite++);
    auto defaults = OpenSuite(name);
    const Dict before{{"kept", "yes"}, {"stored", c.stored()}};
    for (const auto& [key, value] : before) ASSERT_TRUE(defaults->SetObject(key, value));
    const std::string file = test_support::ReadFile(defaults->path());
    const Value refused = c.refused(before);

    std::string error;
    if (c.reason == nullptr) {
      ASSERT_TRUE(defaults->SetObject("refused", refused, &error)) << error;
      if (c.fills_the_bytes) {
        EXPECT_EQ(test_support::ReadFile(defaults->path()).size(), UserDefaults::kMaxSuiteBytes);
      }
      EXPECT_TRUE(OpenSuite(name)->ObjectForKey("refused") == refused);
      continue;
    }
    EXPECT_FALSE(defaults->SetObject("refused", refused, &error));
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

// A suite at its bound (which no program writes: the reporter's store
// keeps tens of small values) given one new key: the change is refused
// with its reason (the one line its caller says), and the suite stays as
// it is, every value in it; nothing is moved aside. Changes within the
// bound are written: a value replaced, a key removed.
TEST(UserDefaultsTest, ASuiteAtItsBoundRefusesANewKeyAndTakesChangesWithin) {
  using orbion_platform::UserDefaults;
  struct Case {
    const char* name;
    Dict (*stored)();  // with "small": 1 among them
    const char* reason;
  } cases[] = {
      // The dictionary, "k", the array, "small" and 1 are 5.
      {"as many values as a suite may hold",
       [] { return Dict{{"k", Value(Array(65536 - 5, true))}, {"small", 1}}; }, "more than 65536 values"},
      // One text from four places, each counted, and "small".
      {"as much text as a suite may hold",
       [] { return Dict{{"k", Value(Array(4, std::string(((8u << 20) - 6) / 4, 't')))}, {"small", 1}}; },
       "more than 8388608 bytes of text and data"},
      {"a suite as long as it may be",
       [] {
         const Dict probe{{"k", std::string(1 << 20, 't')}, {"small", 1}};
         const std::size_t frame =
             orbion_platform::plist::Write(probe, orbion_platform::plist::Format::kBinary)->size() - (1 << 20);
         return Dict{{"k", std::string(UserDefaults::kMaxSuiteBytes - frame, 't')}, {"small", 1}};
       },
       "a list of more than 4194304 bytes"},
  };
  int suite = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "com.brinmoor.full." + std::to_string(suite++);
    auto defaults = OpenSuite(name);
    ASSERT_TRUE(OpenSuite("com.brinmoor.folder")->SetBool("made", true));
    const Dict stored = c.stored();
    ASSERT_TRUE(orbion_platform::plist::WriteFile(defaults->path(), Value(stored),
                                                  orbion_platform::plist::Format::kBinary));
    const std::string file = test_support::ReadFile(defaults->path());
    ASSERT_LE(file.size(), UserDefaults::kMaxSuiteBytes);
    ASSERT_TRUE(defaults->ObjectForKey("k")) << "the suite reads";

    user_defaults_test::SaidLines said;
    std::string error;
    EXPECT_FALSE(defaults->SetObject("cirraToken", Value("token-7"), &error));
    EXPECT_NE(error.find(defaults->path()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(test_support::ReadFile(defaults->path()) == file) << "the suite stays as it is";
    EXPECT_TRUE(OpenSuite(name)->DictionaryRepresentation() == stored);
    EXPECT_TRUE(defaults->DictionaryRepresentation() == stored);
    EXPECT_EQ(orbion_platform::DescribeWhatStandsAt(defaults->path() + ".corrupt-1"), "");
    EXPECT_TRUE(said.lines().empty()) << testing::PrintToString(said.lines());

    ASSERT_TRUE(defaults->SetObject("small", Value(2), &error)) << error;
    Dict changed = stored;
    changed["small"] = 2;
    EXPECT_TRUE(OpenSuite(name)->DictionaryRepresentation() == changed) << "a value replaced";
    ASSERT_TRUE(defaults->RemoveObject("small", &error)) << error;
    changed.erase("small");
    EXPECT_TRUE(OpenSuite(name)->DictionaryRepresentation() == changed) << "a key removed";
    EXPECT_TRUE(said.lines().empty()) << testing::PrintToString(said.lines());
  }
}

}  // namespace
