// Property lists through libplist: values both ways in both formats, lists
// written by another implementation, and the bounds that keep hostile
// bytes from overflowing the stack or the memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "archive_shapes.h"
#include "plist_io.h"
#include "plist_node.h"
#include "test_support/temp_dir.h"

namespace {

using orbion_platform::plist::Date;
using orbion_platform::plist::Format;
using orbion_platform::plist::Read;
using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;
using orbion_platform::plist::Write;
using Dict = Value::Dictionary;
using Array = Value::Array;

#include "vectors.inc"

struct RoundTrip {
  const char* name;
  Value value;
};

std::vector<RoundTrip> RoundTrips() {
  return {
      {"empty dictionary", Dict{}},
      {"empty array", Array{}},
      {"integers", Array{0, 1, -1, 255, 256, 65536, std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::min()}},
      {"reals", Array{0.0, -2.5, 1e300, 3.141592653589793}},
      {"sizes", Array{std::size_t{3}, 7ull}},
      {"booleans", Array{true, false}},
      {"strings", Array{"", "plain", "\u00e9\u4e2d\U0001F600", "<&>"}},
      {"data", Array{Value::DataOf(std::string("\0\x01\xff", 3)), Value::Data{}}},
      {"dates", Array{Date{0}, Date{-86400}, Date::FromUnixSeconds(1700000000)}},
      {"nested", Dict{{"a", Dict{{"b", Array{Dict{{"c", "d"}}, Array{}}}}}, {"", 1}}},
  };
}

TEST(PlistIoTest, ValuesRoundTripInBothFormats) {
  for (const auto& c : RoundTrips()) {
    for (Format format : {Format::kBinary, Format::kXml}) {
      SCOPED_TRACE(std::string(c.name) + (format == Format::kBinary ? " binary" : " xml"));
      std::string error;
      auto bytes = Write(c.value, format, &error);
      ASSERT_TRUE(bytes) << error;
      auto back = Read(*bytes, &error);
      ASSERT_TRUE(back) << error;
      EXPECT_EQ(*back, c.value);
    }
  }
}

TEST(PlistIoTest, UidsAndMicrosecondsRoundTripInBinaryLists) {
  Value value = Dict{{"ref", Uid{7}}, {"refs", Array{Uid{0}, Uid{300}}}, {"at", Date{721692800.25}}};
  auto back = Read(*Write(value, Format::kBinary));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
}

TEST(PlistIoTest, ReadsListsOfAnotherWriter) {
  Value expected = Dict{{"name", "Orbion"},
                        {"count", 3},
                        {"neg", -7},
                        {"ratio", 1.5},
                        {"on", true},
                        {"blob", Value::DataOf(std::string("\0\x01\xff", 3))},
                        {"list", Array{false, "\u00e9"}},
                        {"when", Date::FromUnixSeconds(1577934245)}};
  std::string error;
  auto binary = Read(kForeignBinary, &error);
  ASSERT_TRUE(binary) << error;
  EXPECT_EQ(*binary, expected);

  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "  <!-- a comment with <array> inside -->\n"
      "  <key>name</key><string>Orbion</string>\n"
      "  <key>count</key><integer>3</integer>\n"
      "  <key>neg</key><integer>-7</integer>\n"
      "  <key>ratio</key><real>1.5</real>\n"
      "  <key>on</key><true/>\n"
      "  <key>blob</key><data>AAH/</data>\n"
      "  <key>list</key><array><false/><string>\u00e9</string></array>\n"
      "  <key>when</key><date>2020-01-02T03:04:05Z</date>\n"
      "</dict></plist>\n";
  auto parsed = Read(xml, &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(*parsed, expected);
}

// A binary list from raw objects: 2-byte references, 4-byte offsets.
std::string BinaryList(const std::vector<std::string>& objects, std::uint64_t top = 0) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += o;
  }
  auto put = [&out](std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::uint64_t table = out.size();
  for (auto off : offsets) put(off, 4);
  out += std::string(6, '\0');
  out += '\x04';
  out += '\x02';
  put(objects.size(), 8);
  put(top, 8);
  put(table, 8);
  return out;
}

std::string Ref(std::uint16_t r) { return std::string{static_cast<char>(r >> 8), static_cast<char>(r & 0xff)}; }

// An array object referring to `refs`.
std::string ArrayObject(const std::vector<std::uint16_t>& refs) {
  std::string o(1, static_cast<char>(0xA0 | refs.size()));
  for (auto r : refs) o += Ref(r);
  return o;
}

// An array object of any length (its count as a following integer).
std::string LongArrayObject(const std::vector<std::uint16_t>& refs) {
  std::string o = "\xaf\x12";
  for (int i = 3; i >= 0; --i) o += static_cast<char>((refs.size() >> (8 * i)) & 0xff);
  for (auto r : refs) o += Ref(r);
  return o;
}

// A data object of `size` bytes.
std::string DataObject(std::size_t size) {
  std::string o = "\x4f\x12";
  for (int i = 3; i >= 0; --i) o += static_cast<char>((size >> (8 * i)) & 0xff);
  return o + std::string(size, 'd');
}

// Arrays nested `depth` deep, each object a new one.
std::string DeepBinary(std::size_t depth) {
  std::vector<std::string> objects;
  for (std::size_t i = 0; i + 1 < depth; ++i) objects.push_back(ArrayObject({static_cast<std::uint16_t>(i + 1)}));
  objects.push_back(ArrayObject({}));
  return BinaryList(objects);
}

std::string DeepXml(std::size_t depth, const std::string& open = "<array>") {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (std::size_t i = 0; i < depth; ++i) s += open;
  for (std::size_t i = 0; i < depth; ++i) s += "</array>";
  return s + "</plist>";
}

using plist_shapes::DeclaredObjects;
using plist_shapes::QuotedAttributeNesting;
using plist_shapes::SameKeyDictionary;

TEST(PlistIoTest, BoundsAcceptWhatTheyAllow) {
  using orbion_platform::plist::kMaxDepth;
  std::string error;
  EXPECT_TRUE(Read(DeepBinary(kMaxDepth), &error)) << error;
  EXPECT_TRUE(Read(DeepXml(kMaxDepth), &error)) << error;
  // One object reached from two places is two values, not a cycle.
  auto shared = Read(BinaryList({ArrayObject({1, 1}), ArrayObject({})}), &error);
  ASSERT_TRUE(shared) << error;
  EXPECT_EQ(*shared, Value(Array{Array{}, Array{}}));
  // Text and data below 64 MiB, shared objects counted each time.
  auto many = Read(BinaryList({LongArrayObject(std::vector<std::uint16_t>(16, 1)), DataObject(1 << 20)}), &error);
  ASSERT_TRUE(many) << error;
  ASSERT_EQ(many->AsArray()->size(), 16u);
  EXPECT_EQ(many->AsArray()->back().AsData()->size(), 1u << 20);
  // 16 MiB that declare 16 million objects and use one.
  auto declared = Read(DeclaredObjects(16 << 20), &error);
  ASSERT_TRUE(declared) << error;
  EXPECT_EQ(*declared, Value(false));
  // A key used many times, within the bytes of text allowed.
  auto same_key = Read(SameKeyDictionary(4096, 4096), &error);
  ASSERT_TRUE(same_key) << error;
  EXPECT_EQ(*same_key, Value(Dict{{std::string(4096, 'k'), true}}));
}

TEST(PlistIoTest, RefusesHostileOrBrokenLists) {
  using orbion_platform::plist::kMaxDepth;
  // Each array refers twice to the next: 2^40 values from a few hundred bytes.
  std::vector<std::string> doubling;
  for (std::uint16_t i = 0; i < 40; ++i) doubling.push_back(ArrayObject({static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 1)}));
  doubling.push_back(ArrayObject({}));
  std::string truncated = BinaryList({ArrayObject({1}), "\x10\x05"});
  truncated.resize(truncated.size() - 1);
  std::string bad_offset = BinaryList({ArrayObject({})});
  bad_offset[8 + 1 + 3] = '\x7f';  // the offset table entry of object 0

  struct Case {
    const char* name;
    std::string bytes;
    const char* error_part;
  } cases[] = {
      {"empty", "", "empty"},
      {"garbage", "this is no property list", "well-formed"},
      {"binary nested too deep", DeepBinary(kMaxDepth + 1), "deeper"},
      {"binary nested far too deep", DeepBinary(60000), "deeper"},
      {"xml nested too deep", DeepXml(kMaxDepth + 1), "deeper"},
      {"xml nested far too deep", DeepXml(200000), "deeper"},
      {"xml nested behind attributes holding '>'", DeepXml(kMaxDepth + 1, "<array a=\">\" b='x'>"), "deeper"},
      // A check that ended each tag at its first '>' counted these as
      // opened and closed at once; libplist nested them 200,000 deep and
      // overflowed the stack freeing them.
      {"xml elements hidden in quoted attributes", QuotedAttributeNesting(200000), "XML property list"},
      {"array containing itself", BinaryList({ArrayObject({0})}), "itself"},
      {"indirect cycle", BinaryList({ArrayObject({1}), ArrayObject({0})}), "itself"},
      {"shared objects expanding", BinaryList(doubling), "values"},
      {"one data object behind many references",
       BinaryList({LongArrayObject(std::vector<std::uint16_t>(65, 1)), DataObject(1 << 20)}), "bytes of text and data"},
      // Each use of the key once read its whole text: 2^36 bytes.
      {"one 262,144-byte key used 262,144 times", SameKeyDictionary(262144, 262144), "bytes of text and data"},
      {"one data object behind 20,000 references",
       BinaryList({LongArrayObject(std::vector<std::uint16_t>(20000, 1)), DataObject(1 << 20)}), "bytes of text and data"},
      {"reference outside the table", BinaryList({ArrayObject({5})}), "outside"},
      {"truncated trailer", truncated, "binary property list"},
      {"offset outside the objects", bad_offset, "outside"},
      {"container count past the bytes", BinaryList({"\xaf\x13\x7f\xff\xff\xff\xff\xff\xff\xff"}), "past"},
      // libplist would abort on these two.
      {"dictionary key with a NUL", BinaryList({std::string("\xd1") + Ref(1) + Ref(2), std::string("\x53" "a\0b", 4), "\x10\x01"}), "NUL"},
      {"dictionary key with a UTF-16 NUL",
       BinaryList({std::string("\xd1") + Ref(1) + Ref(2), std::string("\x61\0\0", 3), "\x10\x01"}), "NUL"},
      {"dictionary key that is a number", BinaryList({std::string("\xd1") + Ref(1) + Ref(1), "\x10\x01"}), "not a string"},
      {"XML with a NUL byte", std::string("<plist><dict><key>a\0b</key><true/></dict></plist>", 49), "NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Read(c.bytes, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

// XML's markup as an XML parser cuts it: what comments, CDATA sections,
// processing instructions, the DOCTYPE and quoted attributes hold is no
// element; what the rules leave unclear is refused.
TEST(PlistIoTest, XmlMarkupIsCutAsXmlCutsIt) {
  using orbion_platform::plist::kMaxDepth;
  struct Readable {
    const char* name;
    std::string xml;
    Value expected;
  } readable[] = {
      {"a comment holding tags and '>'", "<plist><array><!-- <array> > </array> --><true/></array></plist>",
       Array{true}},
      {"a CDATA section holding an end tag", "<plist><string><![CDATA[</string><array>]]></string></plist>",
       "</string><array>"},
      {"an instruction holding '>'", "<?xml version=\"1.0\"?><plist><array><?pi a > b ?><true/></array></plist>",
       Array{true}},
      {"a DOCTYPE whose literals hold '>' and '['",
       "<!DOCTYPE plist PUBLIC \"-//A>B//EN\" \"x[y]\"><plist><true/></plist>", true},
      {"attributes holding '>' and '/>'", "<plist version=\"1.0\"><array a=\"/>\" b='x'><true/></array></plist>",
       Array{true}},
  };
  for (const auto& c : readable) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto value = Read(c.xml, &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value, c.expected);
  }
  struct Refused {
    const char* name;
    std::string xml;
    const char* error_part;
  } refused[] = {
      {"a '<' in an attribute value", "<plist><array a=\"</array>\"></array></plist>", "'<' inside a quoted value"},
      {"a '<' in a DOCTYPE literal", "<!DOCTYPE plist \"<array>\"><plist><true/></plist>", "'<' inside a quoted value"},
      {"an unterminated comment", "<plist><!-- <array></plist>", "unterminated comment"},
      {"an unterminated CDATA section", "<plist><string><![CDATA[x</string></plist>", "unterminated CDATA"},
      {"an unterminated instruction", "<?xml version=\"1.0\"><plist/>", "unterminated processing"},
      {"an unterminated DOCTYPE", "<!DOCTYPE plist \"x\" <plist/>", "'<' inside the DOCTYPE"},
      // libplist ends the subset at the ']' in the comment and would nest
      // what follows.
      {"a DOCTYPE with an internal subset",
       "<!DOCTYPE plist [ <!-- ]>" + DeepXml(kMaxDepth + 1) + " --> ]><plist><true/></plist>", "internal subset"},
      {"an unterminated attribute value", "<plist><array a=\"x></array></plist>", "unterminated quoted"},
      {"an end tag that closes nothing open", "<plist><array></dict></array></plist>", "closes nothing"},
      {"a '<' that starts no markup", "<plist>< array/></plist>", "starts no markup"},
      {"an attribute without quotes", "<plist><array a=x></array></plist>", "without quotes"},
      {"a declaration outside the DOCTYPE", "<plist><!ELEMENT plist ANY></plist>", "declaration"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Read(c.xml, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

TEST(PlistIoTest, RefusesValuesLibplistCannotHold) {
  struct Case {
    const char* name;
    Value value;
  } cases[] = {
      {"NUL in a string", Array{std::string("a\0b", 3)}},
      {"NUL in a key", Dict{{std::string("k\0", 2), 1}}},
      // Texts that are not UTF-8 (as a broken ASCII text in a list reads).
      {"a stray high byte", "\xe3ontext"},
      {"a cut sequence at the end", "caf\xc3"},
      {"an overlong form", "\xc0\xaf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"a key not UTF-8", Dict{{"\xff", 1}}},
      {"date beyond 32-bit seconds", Date{1e12}},
      {"date not a number", Date{std::nan("")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Write(c.value, Format::kBinary, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(PlistIoTest, FilesAreReplacedWholeWithTheirMode) {
  test_support::TempDir dir;
  const std::string path = dir.File("prefs.plist");
  std::string error;
  ASSERT_TRUE(orbion_platform::plist::WriteFile(path, Dict{{"k", 1}}, Format::kXml, &error)) << error;
  ASSERT_TRUE(orbion_platform::plist::WriteFile(path, Dict{{"k", 2}}, Format::kBinary, &error)) << error;
  auto back = orbion_platform::plist::ReadFile(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, Value(Dict{{"k", 2}}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test_support::ReadFile(path).substr(0, 8), "bplist00");
  // No temporary file is left beside it.
  auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);

  EXPECT_FALSE(orbion_platform::plist::ReadFile(dir.File("missing.plist"), &error));
  EXPECT_NE(error.find("missing.plist"), std::string::npos);
  EXPECT_FALSE(orbion_platform::plist::WriteFile(dir.File("no/such/folder.plist"), Dict{}, Format::kBinary, &error));
}

TEST(PlistIoTest, NodesConvertBothWays) {
  Value value = Dict{{"list", Array{1, "two", 3.0}}, {"flag", true}};
  std::string error;
  auto node = orbion_platform::plist::ToNode(value, &error);
  ASSERT_TRUE(node) << error;
  EXPECT_EQ(plist_get_node_type(node.get()), PLIST_DICT);
  EXPECT_EQ(plist_array_get_size(plist_dict_get_item(node.get(), "list")), 3u);
  auto back = orbion_platform::plist::FromNode(node.get(), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, value);
  EXPECT_FALSE(orbion_platform::plist::FromNode(nullptr, &error));
}

}  // namespace
