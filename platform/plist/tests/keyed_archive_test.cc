// The keyed archive: values to archive trees and back from tables, an
// archive of another writer, and archives that must be refused.
#include "keyed_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_shapes.h"
#include "plist_io.h"

namespace {

using orbion_platform::plist::ArchivesEqual;
using orbion_platform::plist::Date;
using orbion_platform::plist::DecodeKeyedArchive;
using orbion_platform::plist::EncodeKeyedArchive;
using orbion_platform::plist::Format;
using orbion_platform::plist::kArchiveMeasuredPastBytes;
using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;
using Dict = Value::Dictionary;
using Array = Value::Array;

#include "vectors.inc"

Value Archive(Array objects, std::uint64_t root = 1) {
  return Dict{{"$archiver", "NSKeyedArchiver"},
              {"$version", 100000},
              {"$top", Dict{{"root", Uid{root}}}},
              {"$objects", std::move(objects)}};
}

Value ClassEntry(const char* name) { return Dict{{"$classname", name}, {"$classes", Array{name, "NSObject"}}}; }

std::string Bytes(const Value& tree) { return *orbion_platform::plist::Write(tree, Format::kBinary); }

using plist_shapes::SameKeyDictionary;

// The same archive with a text no object refers to at the end of its
// table, past the length up to which archives are decoded without being
// measured first; nullopt for bytes that are no archive tree.
std::optional<std::string> PastTheMeasuredLength(std::string_view archive) {
  auto tree = orbion_platform::plist::Read(archive);
  Value::Dictionary* top = tree ? tree->AsDictionary() : nullptr;
  auto objects = top ? top->find("$objects") : Value::Dictionary::iterator();
  if (!top || objects == top->end() || !objects->second.AsArray()) return std::nullopt;
  objects->second.AsArray()->push_back(std::string(kArchiveMeasuredPastBytes + 1000, 'p'));
  return Bytes(*tree);
}

struct Case {
  const char* name;
  Value value;
  Value archive;  // the whole archive as our encoder lays it out
};

std::vector<Case> Cases() {
  return {
      {"string", "hello", Archive({"$null", "hello"})},
      {"integer", -42, Archive({"$null", -42})},
      {"real", 2.5, Archive({"$null", 2.5})},
      {"boolean", true, Archive({"$null", true})},
      {"data", Value::DataOf("ab"), Archive({"$null", Value::DataOf("ab")})},
      {"date", Date{12.5}, Archive({"$null", Dict{{"NS.time", 12.5}, {"$class", Uid{2}}}, ClassEntry("NSDate")})},
      {"array with a repeated string", Array{"x", 1, "x"},
       Archive({"$null", Dict{{"NS.objects", Array{Uid{2}, Uid{3}, Uid{2}}}, {"$class", Uid{4}}}, "x", 1,
                ClassEntry("NSArray")})},
      {"dictionary", Dict{{"a", 1}, {"b", "a"}},
       Archive({"$null", Dict{{"NS.keys", Array{Uid{2}, Uid{4}}}, {"NS.objects", Array{Uid{3}, Uid{2}}}, {"$class", Uid{5}}},
                "a", 1, "b", ClassEntry("NSDictionary")})},
      {"nested, sharing class entries", Dict{{"k", Array{Value{Array{}}}}},
       Archive({"$null", Dict{{"NS.keys", Array{Uid{2}}}, {"NS.objects", Array{Uid{3}}}, {"$class", Uid{6}}}, "k",
                Dict{{"NS.objects", Array{Uid{4}}}, {"$class", Uid{5}}},
                Dict{{"NS.objects", Array{}}, {"$class", Uid{5}}}, ClassEntry("NSArray"), ClassEntry("NSDictionary")})},
      {"the text $null is a string, not nil", Array{"$null"},
       Archive({"$null", Dict{{"NS.objects", Array{Uid{2}}}, {"$class", Uid{3}}}, "$null", ClassEntry("NSArray")})},
  };
}

TEST(KeyedArchiveTest, EncodesToTheExpectedTree) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto bytes = EncodeKeyedArchive(c.value, &error);
    ASSERT_TRUE(bytes) << error;
    auto tree = orbion_platform::plist::Read(*bytes, &error);
    ASSERT_TRUE(tree) << error;
    EXPECT_EQ(*tree, c.archive);
  }
}

// Short archives are decoded at once, longer ones measured first: both
// ways give the same trees.
TEST(KeyedArchiveTest, DecodesTheExpectedTree) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.archive);
    const std::string padded = *PastTheMeasuredLength(bytes);
    ASSERT_GT(padded.size(), kArchiveMeasuredPastBytes);
    for (const std::string& archive : {bytes, padded}) {
      std::string error;
      auto value = DecodeKeyedArchive(archive, &error);
      ASSERT_TRUE(value) << error;
      EXPECT_EQ(*value, c.value);
    }
  }
}

// Another writer may refer twice to one container (ours writes a copy
// for each place): each place gets the whole container, whether the
// decoder stops at the second reference to measure the archive first
// (a short one) or measured it from the start.
TEST(KeyedArchiveTest, DecodesAContainerReachedTwiceAtEachPlace) {
  const Value inner = Dict{{"NS.objects", Array{Uid{3}}}, {"$class", Uid{4}}};
  const struct {
    const char* name;
    Value archive;
    Value value;
  } cases[] = {
      {"an array in an array, twice",
       Archive({"$null", Dict{{"NS.objects", Array{Uid{2}, Uid{2}}}, {"$class", Uid{4}}}, inner, "x",
                ClassEntry("NSArray")}),
       Array{Array{"x"}, Array{"x"}}},
      {"an array under two keys of a dictionary",
       Archive({"$null", Dict{{"NS.keys", Array{Uid{5}, Uid{6}}}, {"NS.objects", Array{Uid{2}, Uid{2}}}, {"$class", Uid{7}}},
                inner, "x", ClassEntry("NSArray"), "a", "b", ClassEntry("NSDictionary")}),
       Dict{{"a", Array{"x"}}, {"b", Array{"x"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.archive);
    ASSERT_LE(bytes.size(), kArchiveMeasuredPastBytes);
    for (const std::string& archive : {bytes, *PastTheMeasuredLength(bytes)}) {
      std::string error;
      auto value = DecodeKeyedArchive(archive, &error);
      ASSERT_TRUE(value) << error;
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(KeyedArchiveTest, DecodesAnotherWritersArchive) {
  std::string error;
  auto value = DecodeKeyedArchive(kForeignArchive, &error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ(*value, Value(Dict{{"title", "Orbion"}, {"items", Array{42, true, "Orbion"}}}));
  // Same tree, other bytes: equal as archives.
  auto ours = EncodeKeyedArchive(*value);
  ASSERT_TRUE(ours);
  EXPECT_NE(*ours, kForeignArchive);
  EXPECT_TRUE(ArchivesEqual(*ours, kForeignArchive));
  EXPECT_FALSE(ArchivesEqual(*EncodeKeyedArchive(Dict{{"title", "Other"}}), kForeignArchive));
  EXPECT_FALSE(ArchivesEqual("garbage", "garbage"));
}

TEST(KeyedArchiveTest, DecodesTheMutableAndWrappedForms) {
  Value mutable_classes = Dict{{"$classname", "NSMutableString"}, {"$classes", Array{"NSMutableString", "NSString", "NSObject"}}};
  Value data_classes = Dict{{"$classname", "NSMutableData"}, {"$classes", Array{"NSMutableData", "NSData", "NSObject"}}};
  Value array_classes = Dict{{"$classname", "NSMutableArray"}, {"$classes", Array{"NSMutableArray", "NSArray", "NSObject"}}};
  Value tree = Archive({"$null", Dict{{"NS.objects", Array{Uid{2}, Uid{4}, Uid{6}}}, {"$class", Uid{7}}},
                        Dict{{"NS.string", "text"}, {"$class", Uid{3}}}, mutable_classes,
                        Dict{{"NS.data", Value::DataOf("xy")}, {"$class", Uid{5}}}, data_classes,
                        Dict{{"NS.time", 5}, {"$class", Uid{8}}}, array_classes, ClassEntry("NSDate")});
  std::string error;
  auto value = DecodeKeyedArchive(Bytes(tree), &error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ(*value, Value(Array{"text", Value::DataOf("xy"), Date{5}}));
}

// A class is told by the first known name of its chain (a subclass of one
// we know reads as that one); text as libplist read it: ASCII up to a NUL,
// UTF-16 with an unpaired surrogate as U+FFFD.
TEST(KeyedArchiveTest, DecodesSubclassesAndOddTexts) {
  Array chain;
  for (int i = 0; i < 14; ++i) chain.emplace_back("CRCustomString" + std::to_string(i));
  chain.emplace_back("NSString");
  Value subclass = Archive({"$null", Dict{{"NS.string", "text"}, {"$class", Uid{2}}},
                            Dict{{"$classname", "CRCustomString0"}, {"$classes", chain}}});
  std::string error;
  auto value = DecodeKeyedArchive(Bytes(subclass), &error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ(*value, Value("text"));

  // The archive of "a\u00e9b" holds the text as UTF-16 units; of "abc" as
  // ASCII: each changed where it lies.
  auto patched = [](const std::string& text, const std::string& from, const std::string& to) {
    std::string bytes = *EncodeKeyedArchive(Value(text));
    const auto at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    return bytes.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::string archive;
    Value expected;
  } texts[] = {
      {"an unpaired surrogate", patched("a\u00e9b", std::string("\x00\xe9", 2), "\xd8\x3d"), "a\ufffdb"},
      {"an ASCII text with a NUL", patched("abc", "abc", std::string("a\0c", 3)), "a"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    auto decoded = DecodeKeyedArchive(t.archive, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, t.expected);
  }
}

TEST(KeyedArchiveTest, RefusesBrokenOrHostileArchives) {
  auto array_of = [](Array refs, std::uint64_t cls) { return Dict{{"NS.objects", std::move(refs)}, {"$class", Uid{cls}}}; };
  // A chain of arrays, each referring twice to the next.
  Array doubling{"$null"};
  for (std::uint64_t i = 1; i <= 30; ++i) doubling.push_back(array_of({Uid{i + 1}, Uid{i + 1}}, 32));
  doubling.push_back(1);
  doubling.push_back(ClassEntry("NSArray"));
  // Arrays nested deeper than the decoder follows.
  Array deep{"$null"};
  const std::uint64_t levels = orbion_platform::plist::kMaxArchiveDepth + 1;
  for (std::uint64_t i = 1; i <= levels; ++i) deep.push_back(array_of(i < levels ? Array{Uid{i + 1}} : Array{}, levels + 1));
  deep.push_back(ClassEntry("NSArray"));
  Value wrong_archiver = Archive({"$null", 1});
  (*wrong_archiver.AsDictionary())["$archiver"] = "NSArchiver";
  Value wrong_version = Archive({"$null", 1});
  (*wrong_version.AsDictionary())["$version"] = 99999;
  Value no_top = Archive({"$null", 1});
  no_top.AsDictionary()->erase("$top");
  // One string object behind 4,000 references, its class named after
  // 40,000 others: telling its class walked them all for each reference.
  // (Behind 40,000 references, it stands for more values than its length
  // allows.)
  Array chain(40000, Value("NSHostileBase"));
  chain.emplace_back("NSString");
  Value long_chain = Archive({"$null", array_of(Array(4000, Value(Uid{2})), 4), Dict{{"NS.string", "x"}, {"$class", Uid{3}}},
                              Dict{{"$classname", "NSHostile"}, {"$classes", chain}}, ClassEntry("NSArray")});
  Dict many_fields{{"NS.objects", Array{}}, {"$class", Uid{2}}};
  for (int i = 0; many_fields.size() < 17; ++i) many_fields.emplace("field" + std::to_string(i), i);
  // The same elements as XML, hidden in quoted attributes from a check
  // that ended a tag at its first '>': libplist nested them all.
  std::string hidden;
  for (int i = 0; i < 200000; ++i) hidden += "<array a=\">\" b=\"</array>\">";
  for (int i = 0; i < 200000; ++i) hidden += "</array>";

  struct Refusal {
    const char* name;
    std::string bytes;
    const char* error_part;
  } cases[] = {
      {"not a property list", "garbage", "binary"},
      {"an XML list", "<plist><dict><key>$archiver</key><string>NSKeyedArchiver</string></dict></plist>", "binary"},
      {"XML elements hidden in quoted attributes", hidden, "binary"},
      {"a key used 262,144 times", SameKeyDictionary(262144, 262144), "$archiver"},
      {"another archiver", Bytes(wrong_archiver), "$archiver"},
      {"another version", Bytes(wrong_version), "version"},
      {"no $top", Bytes(no_top), "root"},
      {"no $null first", Bytes(Archive({"first", 1})), "$null"},
      {"nil root", Bytes(Archive({"$null", 1}, 0)), "nil"},
      {"root outside the table", Bytes(Archive({"$null", 1}, 9)), "outside"},
      {"nil in an array", Bytes(Archive({"$null", array_of({Uid{0}}, 2), ClassEntry("NSArray")})), "nil"},
      {"reference outside the table", Bytes(Archive({"$null", array_of({Uid{40}}, 2), ClassEntry("NSArray")})), "outside"},
      {"reference that is no UID", Bytes(Archive({"$null", array_of({1}, 2), ClassEntry("NSArray")})), "UID"},
      {"array containing itself", Bytes(Archive({"$null", array_of({Uid{1}}, 2), ClassEntry("NSArray")})), "itself"},
      {"indirect cycle",
       Bytes(Archive({"$null", array_of({Uid{2}}, 3), array_of({Uid{1}}, 3), ClassEntry("NSArray")})), "itself"},
      {"key that is no string",
       Bytes(Archive({"$null", Dict{{"NS.keys", Array{Uid{2}}}, {"NS.objects", Array{Uid{2}}}, {"$class", Uid{3}}}, 5,
                      ClassEntry("NSDictionary")})),
       "key"},
      {"keys and objects of unequal length",
       Bytes(Archive({"$null", Dict{{"NS.keys", Array{Uid{2}}}, {"NS.objects", Array{}}, {"$class", Uid{3}}}, "k",
                      ClassEntry("NSDictionary")})),
       "NS.keys"},
      {"unknown class", Bytes(Archive({"$null", array_of({}, 2), ClassEntry("NSWindow")})), "class"},
      {"object without a class", Bytes(Archive({"$null", Dict{{"NS.objects", Array{}}}})), "class"},
      {"a bare array as an object", Bytes(Archive({"$null", Array{}})), "not an object"},
      {"nested too deep", Bytes(Archive(deep)), "deeper"},
      {"shared objects expanding", Bytes(Archive(doubling)), "values"},
      {"a class told by none of its first 16 names", Bytes(long_chain), "unknown class"},
      {"an object of 17 fields", Bytes(Archive({"$null", many_fields, ClassEntry("NSArray")})), "fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(DecodeKeyedArchive(c.bytes, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // A short archive is refused as it would be when measured first.
    if (c.bytes.size() > kArchiveMeasuredPastBytes) continue;
    if (auto padded = PastTheMeasuredLength(c.bytes)) {
      error.clear();
      EXPECT_FALSE(DecodeKeyedArchive(*padded, &error));
      EXPECT_NE(error.find(c.error_part), std::string::npos) << "measured: " << error;
    }
  }
}

// What an archive decodes to follows its own length: shared objects may
// multiply it up to a point, the first archive past it is refused (for
// values, or for bytes of text) and an archive of 645 bytes that stands
// for 56 MiB is refused outright; the link's own messages stay far within.
TEST(KeyedArchiveTest, AnArchiveStandsForNoMoreThanItsLengthAllows) {
  using orbion_platform::plist::ArchiveBudgetOf;
  // Archives of `n` shared items, made for n = 1, 2, ...: the last read and
  // the first refused, the reason of the refusal in *error.
  auto boundary = [](const std::function<std::string(std::size_t)>& make, std::string* last_read,
                     std::string* first_refused, std::string* error) {
    for (std::size_t n = 1; n <= 2000; ++n) {
      std::string archive = make(n);
      if (!DecodeKeyedArchive(archive, error)) {
        *first_refused = std::move(archive);
        return;
      }
      *last_read = std::move(archive);
    }
  };
  const struct {
    const char* name;
    std::function<std::string(std::size_t)> make;
    const char* refused_for;
  } cases[] = {
      {"references to two shared arrays", [](std::size_t n) { return plist_shapes::AlternatingClassesArchive(n, false); },
       "values for an archive of"},
      {"references to a shared text of 2,000 bytes",
       [](std::size_t n) {
         return Bytes(Archive({"$null", Dict{{"NS.objects", Array(n, Value(Uid{2}))}, {"$class", Uid{3}}},
                               std::string(2000, 't'), ClassEntry("NSArray")}));
       },
       "bytes of text and data for an archive of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string last_read, first_refused, error;
    boundary(c.make, &last_read, &first_refused, &error);
    ASSERT_FALSE(last_read.empty());
    ASSERT_FALSE(first_refused.empty());
    EXPECT_NE(error.find(c.refused_for), std::string::npos) << error;
    EXPECT_GT(last_read.size(), 1000u) << "sharing multiplies up to a point";
  }

  std::string error;
  const std::string doubling = plist_shapes::DoublingArchive(18, 100);
  ASSERT_LT(doubling.size(), 1000u);
  EXPECT_FALSE(DecodeKeyedArchive(doubling, &error));
  EXPECT_NE(error.find("values for an archive of"), std::string::npos) << error;

  // The command link's messages: half their budget would still do for
  // what they decode to (a status's context is flat: an eighth would).
  Array stats;
  for (int i = 0; i < 20; ++i) stats.push_back(Dict{{"name", "stat"}, {"value", i}, {"unit", "ms"}});
  const struct {
    const char* name;
    Value payload;
  } messages[] = {
      {"hello", Dict{{"pid", 4242}}},
      {"start", Dict{{"game_info", Dict{{"game_id", 1001}, {"game_cmd", "run"}, {"name", "Road Game"}}}}},
      {"alert", Dict{{"title", "Maintenance"}, {"message", std::string(200, 'm')}}},
      {"channel data", Dict{{"msg_info", Dict{{"data", Value::DataOf(std::string(30, 'd'))}, {"size", 30}}}}},
      {"a status with its context",
       Dict{{"status_id", 32}, {"context", Dict{{"fps", 59.94}, {"rtt", 17}, {"codec", "h264"}, {"hdr", false}}}}},
      {"a status with statistics", Dict{{"status_id", 40}, {"context", Dict{{"stats", stats}}}}},
  };
  // Values (a key is one) and bytes of text and data of a tree.
  std::function<void(const Value&, std::size_t*, std::size_t*)> count = [&](const Value& v, std::size_t* values,
                                                                            std::size_t* text) {
    ++*values;
    if (v.AsString()) *text += v.AsString()->size();
    if (v.AsData()) *text += v.AsData()->size();
    if (v.AsArray()) {
      for (const Value& item : *v.AsArray()) count(item, values, text);
    }
    if (v.AsDictionary()) {
      for (const auto& [key, item] : *v.AsDictionary()) {
        ++*values;
        *text += key.size();
        count(item, values, text);
      }
    }
  };
  for (const auto& m : messages) {
    SCOPED_TRACE(m.name);
    const std::string archive = *EncodeKeyedArchive(m.payload);
    std::size_t values = 0, text = 0;
    count(m.payload, &values, &text);
    const auto budget = ArchiveBudgetOf(archive.size());
    EXPECT_LE(2 * values, budget.values);
    EXPECT_LE(2 * text, budget.content_bytes);
    auto decoded = DecodeKeyedArchive(archive, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, m.payload);
  }
}

TEST(KeyedArchiveTest, RefusesValuesAnArchiveCannotHold) {
  Value deep = Array{};
  for (std::size_t i = 0; i <= orbion_platform::plist::kMaxArchiveDepth; ++i) deep = Array{deep};
  for (const Value& v : {Value(Uid{1}), Value(Array{std::string("a\0", 2)}), deep}) {
    std::string error;
    EXPECT_FALSE(EncodeKeyedArchive(v, &error));
    EXPECT_FALSE(error.empty());
  }
}

// The encoder writes a text once however often it stands: an archive of
// many copies of one short text stands for more than its length allows,
// and is refused where it is made, never sent for its reader to refuse.
TEST(KeyedArchiveTest, WhatTheDecoderWouldRefuseIsNotEncoded) {
  std::size_t first_refused = 0;
  for (std::size_t n = 1; n <= 2000 && first_refused == 0; ++n) {
    const Value copies = Array(n, Value("same"));
    std::string error;
    const auto archive = EncodeKeyedArchive(copies, &error);
    if (!archive) {
      EXPECT_NE(error.find("more than an archive of"), std::string::npos) << error;
      first_refused = n;
      continue;
    }
    // Whatever is encoded is read back whole.
    auto decoded = DecodeKeyedArchive(*archive, &error);
    ASSERT_TRUE(decoded) << n << " copies: " << error;
    EXPECT_EQ(*decoded, copies);
  }
  EXPECT_GT(first_refused, 1u);
  EXPECT_LT(first_refused, 2000u);
}

}  // namespace
