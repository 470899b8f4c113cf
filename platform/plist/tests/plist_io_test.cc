// Property lists as bytes and files: values both ways in both formats,
// lists written and read by other implementations, XML read as XML reads
// (expat's parser, which is also the one that bounds it), and the bounds
// that keep hostile bytes from overflowing the stack or the memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "archive_shapes.h"
#include "plist_io.h"
#include "scoped_fd.h"
#include "test_support/child_process.h"
#include "test_support/forked_child.h"
#include "test_support/temp_dir.h"

namespace {

using orbion_platform::plist::Date;
using orbion_platform::plist::Format;
using orbion_platform::plist::Read;
using orbion_platform::plist::Type;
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

Value ManyValues() {
  Array items;
  for (int i = 0; i < 300; ++i) items.emplace_back(i * 1000003LL);
  return Dict{{"items", std::move(items)}, {"blob", Value::DataOf(std::string(70000, 'b'))}, {"same", Array(20, "x")}};
}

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
      // A carriage return, which a parser reads as a line feed unless it
      // is written as a reference, and the text of markup.
      {"texts of markup and line ends",
       Dict{{"<k&>", Array{"a\rb\r\nc\td\n", "]]>", "&amp;", "<!-- -->", " "}}}},
      // Counts of 15 and more, references of two bytes, offsets of four.
      {"a list past one-byte references and 64 KiB", ManyValues()},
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

// A top array of two chains of arrays: the first `shared` deep, the second
// `before` deep and ending in the first again, which is so reached at two
// depths (its deepest level 1 + before + shared down).
std::string SharedChainReachedDeeper(std::size_t shared, std::size_t before) {
  std::vector<std::string> objects{ArrayObject({1, static_cast<std::uint16_t>(shared + 1)})};
  for (std::size_t i = 1; i < shared; ++i) objects.push_back(ArrayObject({static_cast<std::uint16_t>(i + 1)}));
  objects.push_back(ArrayObject({}));
  for (std::size_t i = 1; i < before; ++i) {
    objects.push_back(ArrayObject({static_cast<std::uint16_t>(shared + i + 1)}));
  }
  objects.push_back(ArrayObject({1}));
  return BinaryList(objects);
}

std::string DeepXml(std::size_t depth, const std::string& open = "<array>") {
  std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (std::size_t i = 0; i < depth; ++i) s += open;
  for (std::size_t i = 0; i < depth; ++i) s += "</array>";
  return s + "</plist>";
}

using plist_shapes::DeclaredObjects;
using plist_shapes::Nested;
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
  // Shared containers holding shared containers: each place its copy.
  auto doubling = Read(plist_shapes::DoublingArrays(3), &error);
  ASSERT_TRUE(doubling) << error;
  const Value two(Array{Array{}, Array{}});
  EXPECT_EQ(*doubling, Value(Array{Array{two, two}, Array{two, two}}));
  // A shared container reached again deeper, its last level at the bound.
  EXPECT_TRUE(Read(SharedChainReachedDeeper(100, kMaxDepth - 101), &error)) << error;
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
      {"garbage", "this is no property list", "XML property list: syntax error (line 1, column 0)"},
      {"binary nested too deep", DeepBinary(kMaxDepth + 1), "deeper"},
      {"binary nested far too deep", DeepBinary(60000), "deeper"},
      {"xml nested too deep", DeepXml(kMaxDepth + 1), "deeper"},
      {"xml nested far too deep", DeepXml(200000), "deeper"},
      // No tag of a list carries attributes: the first is refused before
      // the depth counts.
      {"xml nested behind attributes holding '>'", DeepXml(kMaxDepth + 1, "<array a=\">\" b='x'>"),
       "an attribute a on <array>"},
      // A check that ended each tag at its first '>' counted these as
      // opened and closed at once; the parser behind it nested them
      // 200,000 deep and overflowed the stack freeing them. XML allows no
      // '<' in an attribute.
      {"xml elements hidden in quoted attributes", QuotedAttributeNesting(200000), "not well-formed"},
      // "<?>" is no processing instruction: a scan that took it for one
      // let the parser behind it nest what followed 200,000 deep.
      {"xml after \"<?>\", past the depth", plist_shapes::EmptyInstructionNesting(kMaxDepth + 1), "not well-formed"},
      {"xml after \"<?>\", 200,000 deep", plist_shapes::EmptyInstructionNesting(200000), "not well-formed"},
      {"array containing itself", BinaryList({ArrayObject({0})}), "itself"},
      {"indirect cycle", BinaryList({ArrayObject({1}), ArrayObject({0})}), "itself"},
      {"shared objects expanding", plist_shapes::DoublingArrays(40), "values"},
      {"a shared container reached again past the depth", SharedChainReachedDeeper(100, kMaxDepth - 100), "deeper"},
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
      // No writer takes such a key back.
      {"dictionary key with a NUL", BinaryList({std::string("\xd1") + Ref(1) + Ref(2), std::string("\x53" "a\0b", 4), "\x10\x01"}), "NUL"},
      {"dictionary key with a UTF-16 NUL",
       BinaryList({std::string("\xd1") + Ref(1) + Ref(2), std::string("\x61\0\0", 3), "\x10\x01"}), "NUL"},
      {"dictionary key that is a number", BinaryList({std::string("\xd1") + Ref(1) + Ref(1), "\x10\x01"}), "not a string"},
      {"XML with a NUL byte", std::string("<plist><dict><key>a\0b</key><true/></dict></plist>", 49), "not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Read(c.bytes, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

struct Readable {
  const char* name;
  std::string xml;
  Value expected;
};

struct Refused {
  const char* name;
  std::string xml;
  const char* error_part;
};

void ExpectRead(const Readable& c) {
  SCOPED_TRACE(c.name);
  std::string error;
  auto value = Read(c.xml, &error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ(*value, c.expected);
}

void ExpectRefused(const Refused& c) {
  SCOPED_TRACE(c.name);
  std::string error;
  EXPECT_FALSE(Read(c.xml, &error));
  EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
}

// Text as UTF-16, little-endian.
std::string Utf16Le(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xff);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

// XML's markup as XML reads it: what comments, CDATA sections, processing
// instructions, the DOCTYPE and quoted attributes hold is no element, and
// text around a comment or an instruction is one text.
TEST(PlistIoTest, XmlMarkupIsReadAsXmlReadsIt) {
  using orbion_platform::plist::kMaxDepth;
  const Readable readable[] = {
      {"a comment holding tags and '>'", "<plist><array><!-- <array> > </array> --><true/></array></plist>",
       Array{true}},
      {"comments between elements and around the list",
       "<!-- a --><plist><!-- b --><dict><!-- c --><key>k</key><!-- d --><true/><!-- e --></dict></plist><!-- f -->",
       Dict{{"k", true}}},
      {"comments inside text", "<plist><dict><key>a<!-- x -->b</key><string>c<!---->d<!-- <y> -->e</string></dict></plist>",
       Dict{{"ab", "cde"}}},
      {"a CDATA section holding an end tag", "<plist><string><![CDATA[</string><array>]]></string></plist>",
       "</string><array>"},
      {"CDATA and text joined", "<plist><string>a<![CDATA[<b>&amp;]]>c</string></plist>", "a<b>&amp;c"},
      {"an instruction holding '>'", "<?xml version=\"1.0\"?><plist><array><?pi a > b ?><true/></array></plist>",
       Array{true}},
      {"an instruction inside text", "<plist><string>a<?pi <array> ?>b</string></plist>", "ab"},
      {"a DOCTYPE whose system literal holds '>' and '['",
       "<!DOCTYPE plist PUBLIC \"-//A B//EN\" \"x>[y]\"><plist><true/></plist>", true},
      {"an attribute holding '>' and '/>'", "<plist version=\"/> >\"><array><true/></array></plist>", Array{true}},
      {"an attribute holding escaped tags", "<plist version='&lt;array>&lt;/array>'><array><true/></array></plist>",
       Array{true}},
      {"quotes of the other kind inside an attribute", "<plist version=\"'>\"><array><true/></array></plist>",
       Array{true}},
  };
  for (const auto& c : readable) ExpectRead(c);
  const Refused refused[] = {
      {"a '<' in an attribute value", "<plist><array a=\"</array>\"></array></plist>", "not well-formed"},
      {"a '<' in a DOCTYPE literal", "<!DOCTYPE plist \"<array>\"><plist><true/></plist>", "syntax error"},
      {"an unterminated comment", "<plist><!-- <array></plist>", "unclosed token"},
      {"an unterminated CDATA section", "<plist><string><![CDATA[x</string></plist>", "unclosed CDATA"},
      {"an unterminated instruction", "<?xml version=\"1.0\"><plist/>", "unclosed token"},
      {"\"<?>\"", "<plist><?><true/><?" "?></plist>", "not well-formed"},
      {"an unterminated DOCTYPE", "<!DOCTYPE plist \"x\" <plist/>", "syntax error"},
      {"an unterminated attribute value", "<plist><array a=\"x></array></plist>", "not well-formed"},
      {"an end tag that closes nothing open", "<plist><array></dict></array></plist>", "mismatched tag"},
      {"a '<' that starts no markup", "<plist>< array/></plist>", "not well-formed"},
      {"an attribute without quotes", "<plist><array a=x></array></plist>", "not well-formed"},
      {"a declaration outside the DOCTYPE", "<plist><!ELEMENT plist ANY></plist>", "not well-formed"},
      {"a second root element", "<plist><true/></plist><plist><true/></plist>", "junk after document element"},
  };
  for (const auto& c : refused) ExpectRefused(c);
}

// The usual DOCTYPE is read; nothing of a DTD is: no internal subset, no
// entity but the five of XML itself and character references.
TEST(PlistIoTest, XmlDoctypeAndEntities) {
  const std::string doctype =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  const Readable readable[] = {
      {"the usual DOCTYPE", doctype + "<plist version=\"1.0\"><true/></plist>", true},
      {"a DOCTYPE of a system literal only", "<!DOCTYPE plist SYSTEM \"file:///nonexistent.dtd\"><plist><true/></plist>",
       true},
      {"the predefined entities and character references",
       doctype + "<plist><dict><key>&lt;&amp;&gt;</key><string>&lt;&gt;&amp;&apos;&quot;&#x41;&#66;&#x4e2d;&#x1F600;</string></dict></plist>",
       Dict{{"<&>", "<>&'\"AB\u4e2d\U0001F600"}}},
  };
  for (const auto& c : readable) ExpectRead(c);
  using orbion_platform::plist::kMaxDepth;
  const Refused refused[] = {
      {"an internal subset", "<!DOCTYPE plist [ ]><plist><true/></plist>", "internal subset"},
      // Nothing of a subset is read, not even a comment that seems to end
      // it.
      {"an internal subset holding a comment with ']>'",
       "<!DOCTYPE plist [ <!-- ]>" + DeepXml(kMaxDepth + 1) + " --> ]><plist><true/></plist>", "internal subset"},
      {"an entity declaration", "<!DOCTYPE plist [ <!ENTITY e \"x\"> ]><plist><string>&e;</string></plist>",
       "internal subset"},
      {"entities expanding into each other",
       "<!DOCTYPE plist [ <!ENTITY a \"aaaaaaaaaa\"> <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"> ]>"
       "<plist><string>&b;&b;&b;</string></plist>",
       "internal subset"},
      {"a parameter entity", "<!DOCTYPE plist [ <!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p; ]><plist/>",
       "internal subset"},
      {"an undeclared entity", "<plist><string>a&e;b</string></plist>", "undefined entity"},
      // A DTD outside the file might declare it, so XML lets it pass: we
      // do not.
      {"an undeclared entity after the usual DOCTYPE", doctype + "<plist><string>a&e;b</string></plist>",
       "undeclared entity &e;"},
      {"a reference to no character", "<plist><string>&#0;</string></plist>", "reference to invalid character"},
  };
  for (const auto& c : refused) ExpectRefused(c);
}

// The elements of a property list, their texts, and their order.
TEST(PlistIoTest, XmlValuesAndTheirPlaces) {
  const Readable readable[] = {
      {"integers", "<plist><array><integer>0</integer><integer>-7</integer><integer> +12 </integer>"
                   "<integer>0x1F</integer><integer>007</integer><integer>9223372036854775807</integer>"
                   "<integer>-9223372036854775808</integer><integer>18446744073709551615</integer></array></plist>",
       Array{0, -7, 12, 31, 7, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), -1}},
      {"reals", "<plist><array><real>1.5</real><real>-2e3</real><real>.25</real><real>+infinity</real>"
                "<real>-infinity</real><real>7</real></array></plist>",
       Array{1.5, -2000.0, 0.25, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 7.0}},
      {"dates", "<plist><array><date>2001-01-01T00:00:00Z</date><date>2000-12-31T00:00:00Z</date>"
                "<date>2024-02-29T23:59:59Z</date></array></plist>",
       Array{Date{0}, Date{-86400}, Date::FromUnixSeconds(1709251199)}},
      {"data in lines", "<plist><array><data>\n\tAAH/\n\tYWJj\n</data><data></data><data/><data>YQ</data></array></plist>",
       Array{Value::DataOf(std::string("\0\x01\xff" "abc", 6)), Value::Data{}, Value::Data{}, Value::DataOf("a")}},
      {"empty strings", "<plist><array><string/><string></string><string> </string></array></plist>",
       Array{"", "", " "}},
      {"booleans", "<plist><array><true/><false/><true></true><false> </false></array></plist>",
       Array{true, false, true, false}},
      {"a key given twice keeps its last value",
       "<plist><dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict></plist>", Dict{{"a", 2}}},
      {"an empty key", "<plist><dict><key/><true/><key></key><false/></dict></plist>", Dict{{"", false}}},
      {"a value without <plist>", "<dict><key>a</key><true/></dict>", Dict{{"a", true}}},
      {"layout anywhere between elements", " \n<plist>\n\t<array>\n\t\t<true/>\n\t</array>\n</plist>\n ",
       Array{true}},
      {"UTF-16 with its byte order mark", Utf16Le(u"\ufeff<plist><string>\u00e9\u4e2d</string></plist>"),
       "\u00e9\u4e2d"},
  };
  for (const auto& c : readable) ExpectRead(c);
  const Refused refused[] = {
      {"an element of no property list", "<plist><array><foo/></array></plist>", "<foo>"},
      {"text in an array", "<plist><array>hello<true/></array></plist>", "text where no value takes it"},
      {"text in <true/>", "<plist><true>x</true></plist>", "text where no value takes it"},
      {"text beside the value", "<plist>x<true/></plist>", "text where no value takes it"},
      {"an element inside a string", "<plist><string>a<true/></string></plist>", "inside <string>"},
      {"a value without a key", "<plist><dict><string>x</string></dict></plist>", "without a <key>"},
      {"a key without a value", "<plist><dict><key>a</key></dict></plist>", "<key> without a value"},
      {"two keys in a row", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>", "where its value belongs"},
      {"a key outside a dictionary", "<plist><key>k</key></plist>", "outside a <dict>"},
      {"two values in <plist>", "<plist><true/><false/></plist>", "more than one value"},
      {"an empty <plist>", "<plist></plist>", "without a value"},
      {"<plist> inside the list", "<plist><array><plist/></array></plist>", "<plist> inside"},
      {"no element", "<?xml version=\"1.0\"?>", "no element found"},
      {"an empty integer", "<plist><integer/></plist>", "<integer> that does not read"},
      {"an integer past 64 bits", "<plist><integer>18446744073709551616</integer></plist>", "<integer>"},
      {"an integer below the signed range", "<plist><integer>-9223372036854775809</integer></plist>", "<integer>"},
      {"an integer with a fraction", "<plist><integer>1.5</integer></plist>", "<integer>"},
      {"a real that is no number", "<plist><real>one</real></plist>", "<real>"},
      {"a real of two signs", "<plist><real>+-1</real></plist>", "<real>"},
      {"an empty real", "<plist><real></real></plist>", "<real>"},
      {"a date without its zone", "<plist><date>2020-01-02T03:04:05</date></plist>", "<date>"},
      {"a date of no such day", "<plist><date>2023-02-29T00:00:00Z</date></plist>", "<date>"},
      {"a date of no such hour", "<plist><date>2023-01-01T24:00:00Z</date></plist>", "<date>"},
      {"data that is not base64", "<plist><data>A!B=</data></plist>", "not base64"},
      {"data after its padding", "<plist><data>AA==AA</data></plist>", "not base64"},
      {"data of one character too many", "<plist><data>AAAAA</data></plist>", "<data>"},
  };
  for (const auto& c : refused) ExpectRefused(c);
}

// The binary forms the other writers use, read as they were written.
TEST(PlistIoTest, BinaryObjectsOfOtherWriters) {
  auto one = [](const std::string& object) { return BinaryList({object}); };
  const struct {
    const char* name;
    std::string bytes;
    Value expected;
  } cases[] = {
      {"a set, read as an array", BinaryList({std::string("\xc2") + Ref(1) + Ref(1), "\x09"}), Array{true, true}},
      {"an integer of 16 bytes (its low 8)", one(std::string("\x14") + std::string(8, '\xff') + std::string(7, '\0') + "\x05"), 5},
      {"an integer of 8 bytes is signed", one("\x13\xff\xff\xff\xff\xff\xff\xff\xfe"), -2},
      {"an integer of 4 bytes is unsigned", one("\x12\xff\xff\xff\xfe"), 4294967294LL},
      {"a real of 4 bytes", one(std::string("\x22\x3f\xc0\x00\x00", 5)), 1.5},
      {"a date keeps its fraction", one(std::string("\x33\x41\xc5\x82\x14\x40\x20\x00\x00", 9)), Date{721692800.25}},
      {"ASCII text up to a NUL", one(std::string("\x53" "a\0b", 4)), "a"},
      {"UTF-16 text, an unpaired surrogate as U+FFFD", one(std::string("\x63\0a\xd8\x00\0b", 7)), "a\uFFFDb"},
      {"a key given twice keeps its last value",
       BinaryList({std::string("\xd2") + Ref(1) + Ref(1) + Ref(2) + Ref(3), "\x51k", "\x10\x01", "\x10\x02"}),
       Dict{{"k", 2}}},
      {"a UID", one("\x81\x01\x02"), Uid{258}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto value = Read(c.bytes, &error);
    ASSERT_TRUE(value) << error;
    EXPECT_EQ(*value, c.expected);
  }
}

// Shapes of many keys, comments or levels are read in full (the time and
// the memory they take are the benchmark's to show).
TEST(PlistIoTest, LargeXmlShapesAreReadWhole) {
  std::string error;
  // Keys that share one hash of the common kind: 80,000 of them.
  auto colliding = Read(plist_shapes::CollidingKeysXml(80000), &error);
  ASSERT_TRUE(colliding) << error;
  ASSERT_EQ(colliding->AsDictionary()->size(), 80000u);
  EXPECT_EQ(*colliding->Find(plist_shapes::CollidingKey(79999, 11)), Value(true));
  // Written back in either format and read again, unchanged.
  for (Format format : {Format::kBinary, Format::kXml}) {
    auto bytes = Write(*colliding, format, &error);
    ASSERT_TRUE(bytes) << error;
    auto again = Read(*bytes, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(*again == *colliding);
  }
  // 60 MiB of empty comments inside a string, then with a letter before
  // each: the text around them is one string.
  auto comments = Read(plist_shapes::CommentsInString(9000000), &error);
  ASSERT_TRUE(comments) << error;
  EXPECT_EQ(*comments, Value(""));
  auto joined = Read(plist_shapes::CommentsInString(7800000, "x"), &error);
  ASSERT_TRUE(joined) << error;
  EXPECT_EQ(*joined, Value(std::string(7800000, 'x')));
}

// Text and CDATA of any length are read, cut at places of every kind;
// markup (a tag with its attributes, a comment, an instruction, a piece
// of a DOCTYPE, a reference) is read up to 64 KiB and refused when it
// holds more than that unfinished (anything past 128 KiB), so that the
// parser never holds much more than a piece. A property list's elements
// carry no attribute but <plist>'s "version": the first element that
// carries another is refused, so the names the parser keeps stay few. A
// reason shows only the start of a name from the list.
TEST(PlistIoTest, LongTokensAndAttributes) {
  using plist_shapes::LongToken;
  using plist_shapes::XmlWithLongToken;
  constexpr std::size_t kMarkup = 64 * 1024;
  struct Markup {
    const char* name;
    LongToken kind;
  };
  const Markup markup[] = {
      {"a comment", LongToken::kComment},
      {"an attribute value", LongToken::kAttributeValue},
      {"an instruction", LongToken::kInstruction},
      {"a DOCTYPE literal", LongToken::kDoctypeLiteral},
      {"space in a tag", LongToken::kSpaceInTag},
  };
  // The token's delimiters and the rest of its tag within the bound.
  for (const Markup& m : markup) ExpectRead({m.name, XmlWithLongToken(m.kind, kMarkup - 32), true});
  ExpectRead({"comments in a row", "<plist><array><!--" + std::string(kMarkup - 7, 'x') + "--><!--" +
                                       std::string(kMarkup - 7, 'x') + "--><true/></array></plist>",
              Array{true}});
  for (const std::size_t bytes : {2 * kMarkup + 1, std::size_t{(1 << 20) + 7}, std::size_t{3 << 20}}) {
    const std::string text(bytes, 'x');
    const Readable readable[] = {
        {"a text", XmlWithLongToken(LongToken::kText, bytes), text},
        {"a CDATA section", XmlWithLongToken(LongToken::kCdata, bytes), text},
        {"space between elements", XmlWithLongToken(LongToken::kSpaceAround, bytes), true},
        {"a key", "<plist><dict><key>" + text + "</key><true/></dict></plist>", Dict{{text, true}}},
    };
    for (const auto& c : readable) ExpectRead(c);
    std::vector<Refused> refused;
    for (const Markup& m : markup) refused.push_back({m.name, XmlWithLongToken(m.kind, bytes), "longer than 65536 bytes"});
    refused.push_back({"an element name", XmlWithLongToken(LongToken::kElementName, bytes), "longer than 65536 bytes"});
    refused.push_back({"an unfinished comment", "<plist><!--" + text, "longer than 65536 bytes"});
    refused.push_back({"a reference", "<!DOCTYPE plist SYSTEM \"x\"><plist><string>&" + text + ";</string></plist>",
                       "longer than 65536 bytes"});
    for (const auto& c : refused) {
      ExpectRefused(c);
      std::string error;
      Read(c.xml, &error);
      EXPECT_LT(error.size(), 200u) << c.name;
    }
  }
  const Refused short_refused[] = {
      {"an unfinished comment", "<plist><!--" + std::string(70000, 'x'), "unclosed token"},
      {"an undeclared entity", "<!DOCTYPE plist SYSTEM \"x\"><plist><string>&" + std::string(70000, 'x') + ";</string></plist>",
       "an undeclared entity &xxxx"},
      {"an element name", XmlWithLongToken(LongToken::kElementName, 70000), "of no property list"},
  };
  for (const auto& c : short_refused) {
    ExpectRefused(c);
    std::string error;
    Read(c.xml, &error);
    EXPECT_LT(error.size(), 200u) << c.name;
  }

  ExpectRead({"the version of the list", "<plist version=\"1.0\"><true/></plist>", true});
  const Refused attributes[] = {
      {"an attribute on a value", plist_shapes::XmlWithManyAttributes(1, 1), "an attribute a on <true>"},
      // Each element's names new to the parser: the first is refused.
      {"elements of 16 attributes each", plist_shapes::XmlWithManyAttributes(100000, 16), "an attribute a on <true>"},
      {"an attribute on a container", "<plist><dict a=\"1\"></dict></plist>", "an attribute a on <dict>"},
      {"an attribute beside the version", "<plist version=\"1.0\" encoding=\"x\"><true/></plist>",
       "an attribute encoding on <plist>"},
      {"another attribute on <plist>", "<plist xmlns=\"x\"><true/></plist>", "an attribute xmlns on <plist>"},
      {"a long name", "<plist><true " + std::string(1000, 'n') + "=\"\"/></plist>", "an attribute nnnn"},
  };
  for (const auto& c : attributes) ExpectRefused(c);
}

// Values a list cannot carry are refused with the reason, not written so
// that they read back otherwise.
TEST(PlistIoTest, RefusesValuesAListCannotHold) {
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
    for (Format format : {Format::kBinary, Format::kXml}) {
      SCOPED_TRACE(std::string(c.name) + (format == Format::kBinary ? " binary" : " xml"));
      std::string error;
      EXPECT_FALSE(Write(c.value, format, &error));
      EXPECT_FALSE(error.empty());
    }
  }
  // XML 1.0 has no form for these characters (not even a reference): a
  // binary list holds them.
  const Value not_xml[] = {Array{"a\x01" "b"}, Dict{{"\x1f", 1}}, "\xef\xbf\xbe", "\xef\xbf\xbf"};
  for (const Value& value : not_xml) {
    SCOPED_TRACE(Describe(value));
    std::string error;
    EXPECT_FALSE(Write(value, Format::kXml, &error));
    EXPECT_NE(error.find("XML cannot carry"), std::string::npos) << error;
    auto bytes = Write(value, Format::kBinary, &error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(Read(*bytes), value);
  }
}

// A dictionary of `entries` keys, each with `true`.
Value Keys(std::size_t entries) {
  Dict dict;
  for (std::size_t i = 0; i < entries; ++i) dict.emplace_hint(dict.end(), "k" + std::to_string(1000000 + i), true);
  return dict;
}

// A string that makes its list `list_bytes` long in `format` (a string's
// list is the string and a fixed frame for all lengths from 64 KiB on).
Value StringOfList(Format format, std::size_t list_bytes) {
  const std::size_t frame = Write(Value(std::string(1 << 16, 'x')), format)->size() - (1 << 16);
  return std::string(list_bytes - frame, 'x');
}

// One text under the keys "a" and `second_key`: written once in a binary
// list, and counted at each place it stands (2 bytes of keys and twice the
// text are the most allowed).
Value TextUnderTwoKeys(const std::string& second_key) {
  const std::string text((orbion_platform::plist::kMaxContentBytes - 2) / 2, 't');
  return Dict{{"a", text}, {second_key, text}};
}

// What a writer takes, its reader reads back, and a tree one step past
// the reader's bounds, counted as that format's reader counts them, is
// refused with the reason: the list a reader would refuse is never made.
// A case a test of its own: the largest take seconds to make.
struct WriterBoundCase {
  const char* id;
  Format format;
  Value (*make)();
  const char* refused;        // nullptr: written and read back
  Value (*back)() = nullptr;  // what is read back, when not the value
};

using orbion_platform::plist::kMaxDepth;
using orbion_platform::plist::kMaxDocumentBytes;
using orbion_platform::plist::kMaxNodes;
constexpr Format kBinary = Format::kBinary, kXml = Format::kXml;

const WriterBoundCase kWriterBoundCases[] = {
    {"DepthAllowedBinary", kBinary, [] { return Nested(kMaxDepth - 1, Array{}); }, nullptr},
    {"DepthAllowedXml", kXml, [] { return Nested(kMaxDepth - 1, Dict{}); }, nullptr},
    {"EmptyArrayDeeperBinary", kBinary, [] { return Nested(kMaxDepth, Array{}); }, "deeper than 256"},
    {"EmptyArrayDeeperXml", kXml, [] { return Nested(kMaxDepth, Array{}); }, "deeper than 256"},
    {"EmptyDictionaryDeeperXml", kXml, [] { return Nested(kMaxDepth, Dict{}); }, "deeper than 256"},
    // A UID is a leaf of a binary list, and a dictionary in XML.
    {"UidBelowTheDeepestBinary", kBinary, [] { return Nested(kMaxDepth, Uid{7}); }, nullptr},
    {"UidDictionaryAsDeepAsAllowedXml", kXml, [] { return Nested(kMaxDepth - 1, Uid{7}); }, nullptr,
     [] { return Nested(kMaxDepth - 1, Dict{{"CF$UID", 7}}); }},
    {"UidDictionaryDeeperXml", kXml, [] { return Nested(kMaxDepth, Uid{7}); }, "deeper than 256"},
    {"ValuesAllowedBinary", kBinary, [] { return Value(Array(kMaxNodes - 1, true)); }, nullptr},
    {"ValuesAllowedXml", kXml, [] { return Value(Array(kMaxNodes - 1, true)); }, nullptr},
    {"OneValueMoreBinary", kBinary, [] { return Value(Array(kMaxNodes, true)); }, "more than 1048576 values"},
    {"OneValueMoreXml", kXml, [] { return Value(Array(kMaxNodes, true)); }, "more than 1048576 values"},
    // Keys are values of a binary list, not of an XML one.
    {"KeysAsManyValuesAsAllowedBinary", kBinary, [] { return Value(Array{Keys((kMaxNodes - 2) / 2)}); }, nullptr},
    {"KeysOneValueMoreBinary", kBinary, [] { return Value(Array{Keys((kMaxNodes - 2) / 2), true}); },
     "more than 1048576 values"},
    {"KeysNotCountedXml", kXml, [] { return Value(Array{Keys((kMaxNodes - 2) / 2), true}); }, nullptr},
    {"UidsOneValueEachBinary", kBinary, [] { return Value(Array(kMaxNodes / 2, Uid{1})); }, nullptr},
    {"UidsTwoValuesEachXml", kXml, [] { return Value(Array(kMaxNodes / 2, Uid{1})); }, "more than 1048576 values"},
    {"TextUnderTwoKeysAllowedBinary", kBinary, [] { return TextUnderTwoKeys("b"); }, nullptr},
    {"TextUnderTwoKeysOneByteMoreBinary", kBinary, [] { return TextUnderTwoKeys("bb"); },
     "more than 67108864 bytes of text and data"},
    {"ListAsLongAsAllowedBinary", kBinary, [] { return StringOfList(kBinary, kMaxDocumentBytes); }, nullptr},
    {"ListAsLongAsAllowedXml", kXml, [] { return StringOfList(kXml, kMaxDocumentBytes); }, nullptr},
    {"ListOneByteLongerBinary", kBinary, [] { return StringOfList(kBinary, kMaxDocumentBytes + 1); },
     "more than 67108864 bytes"},
    {"ListOneByteLongerXml", kXml, [] { return StringOfList(kXml, kMaxDocumentBytes + 1); },
     "more than 67108864 bytes"},
};

void PrintTo(const WriterBoundCase& c, std::ostream* out) { *out << c.id; }

class WriterBoundsTest : public ::testing::TestWithParam<WriterBoundCase> {};

TEST_P(WriterBoundsTest, WritersKeepToTheBoundsOfTheirReaders) {
  const WriterBoundCase& c = GetParam();
  const Value value = c.make();
  std::string error;
  std::optional<std::string> list = Write(value, c.format, &error);
  if (c.refused != nullptr) {
    EXPECT_FALSE(list);
    EXPECT_NE(error.find(c.refused), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(list) << error;
  EXPECT_LE(list->size(), kMaxDocumentBytes);
  std::optional<Value> back = Read(*list, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(*back == (c.back != nullptr ? c.back() : value));
}

INSTANTIATE_TEST_SUITE_P(PlistIo, WriterBoundsTest, ::testing::ValuesIn(kWriterBoundCases),
                         [](const ::testing::TestParamInfo<WriterBoundCase>& info) { return info.param.id; });

// A list read or written under a bound of bytes holds at most a value for
// each 64 bytes of that bound, and at least 4,096: 4 MiB of <true/> are
// about 600,000 values, each of which costs its reader far more than its
// seven bytes. At the bound a list is written and read back; one value
// more is refused by the writer and by each reader given the bound (of a
// list's bytes, a file, an open file), and read by a read under no bound
// of its own, which keeps 2^20.
TEST(PlistIoTest, AListUnderABoundOfBytesHoldsAValueForEach64OfThem) {
  using orbion_platform::plist::FileState;
  const struct {
    const char* name;
    std::size_t max_bytes;
    std::size_t values;
  } bounds[] = {
      {"a settings suite's 4 MiB", 4u << 20, 65536},
      {"1 MiB", 1u << 20, 16384},
      {"128 KiB, under the least count", 128u << 10, 4096},
  };
  test_support::TempDir dir;
  for (const auto& bound : bounds) {
    for (Format format : {kBinary, kXml}) {
      SCOPED_TRACE(std::string(bound.name) + (format == kBinary ? ", binary" : ", XML"));
      const std::string refused = "more than " + std::to_string(bound.values) + " values";
      const std::string path = dir.File("list.plist");
      std::string error;

      // The array and its items.
      const Value at(Array(bound.values - 1, true));
      const std::optional<std::string> list = Write(at, format, &error, bound.max_bytes);
      ASSERT_TRUE(list) << error;
      ASSERT_TRUE(test_support::WriteFile(path, *list));
      EXPECT_TRUE(Read(*list, &error, bound.max_bytes) == at) << error;
      EXPECT_TRUE(orbion_platform::plist::ReadFile(path, &error, bound.max_bytes) == at) << error;

      const Value past(Array(bound.values, true));
      EXPECT_FALSE(Write(past, format, &error, bound.max_bytes));
      EXPECT_NE(error.find(refused), std::string::npos) << error;
      const std::optional<std::string> past_list = Write(past, format, &error);
      ASSERT_TRUE(past_list) << error;
      ASSERT_LE(past_list->size(), bound.max_bytes);
      ASSERT_TRUE(test_support::WriteFile(path, *past_list));
      EXPECT_FALSE(Read(*past_list, &error, bound.max_bytes));
      EXPECT_NE(error.find(refused), std::string::npos) << error;
      const auto file = orbion_platform::plist::ReadListFile(path, bound.max_bytes);
      EXPECT_EQ(file.state, FileState::kDamaged);
      EXPECT_NE(file.reason.find(refused), std::string::npos) << file.reason;
      orbion_platform::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd.valid());
      EXPECT_FALSE(orbion_platform::plist::ReadFd(fd.get(), &error, bound.max_bytes));
      EXPECT_NE(error.find(refused), std::string::npos) << error;
      EXPECT_TRUE(Read(*past_list, &error) == past) << error;
    }
  }
}

// ... and at most twice its bytes of text and data, counted at each place
// they stand: a binary list names one text from many places, each place a
// copy (a suite of 2 MiB, one text behind 32 references, was 64 MiB of
// text). A list that names each text from one place holds less: UTF-16
// text is half as long again as UTF-8, Latin-1 XML twice.
TEST(PlistIoTest, AListUnderABoundOfBytesHoldsTwiceItsBytesOfText) {
  using orbion_platform::plist::FileState;
  constexpr std::size_t kBound = 1u << 20;
  const std::string refused = "more than 2097152 bytes of text and data";
  const std::string text(kBound / 2, 't');
  const Value at(Array(4, text));
  const Value past(Array{text, text, text, text, "t"});
  test_support::TempDir dir;
  const std::string path = dir.File("list.plist");
  std::string error;

  const std::optional<std::string> list = Write(at, kBinary, &error, kBound);
  ASSERT_TRUE(list) << error;
  EXPECT_LE(list->size(), kBound);
  EXPECT_TRUE(Read(*list, &error, kBound) == at) << error;

  EXPECT_FALSE(Write(past, kBinary, &error, kBound));
  EXPECT_NE(error.find(refused), std::string::npos) << error;
  const std::optional<std::string> past_list = Write(past, kBinary, &error);
  ASSERT_TRUE(past_list) << error;
  ASSERT_LE(past_list->size(), kBound);
  EXPECT_FALSE(Read(*past_list, &error, kBound));
  EXPECT_NE(error.find(refused), std::string::npos) << error;
  ASSERT_TRUE(test_support::WriteFile(path, *past_list));
  const auto file = orbion_platform::plist::ReadListFile(path, kBound);
  EXPECT_EQ(file.state, FileState::kDamaged);
  EXPECT_NE(file.reason.find(refused), std::string::npos) << file.reason;
  EXPECT_TRUE(Read(*past_list, &error) == past) << error;

  // Each text from one place, as long as the bound allows.
  std::string cjk;
  for (std::size_t i = 0; i < kBound / 2 - 64; ++i) cjk += "\u4e2d";  // two bytes of UTF-16, three of UTF-8
  const std::optional<std::string> utf16 = Write(Value(cjk), kBinary, &error, kBound);
  ASSERT_TRUE(utf16) << error;
  EXPECT_TRUE(Read(*utf16, &error, kBound) == Value(cjk)) << error;
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>" +
                             std::string(kBound - 100, '\xe9') + "</string></plist>";
  ASSERT_LE(latin1.size(), kBound);
  const std::optional<Value> read = Read(latin1, &error, kBound);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->AsString()->size(), 2 * (kBound - 100));
}

// The memory `work` takes at its peak beyond what the process held
// before, in MiB (at most 255), measured in a copy of this process.
int PeakGrowthMib(const std::function<void()>& work) {
  test_support::ForkedChild child([&] {
    auto kib = [](const char* field) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
      }
      return -1L;
    };
    // The high-water mark starts again from what is held now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = kib("VmRSS:");
    work();
    return static_cast<int>(std::min(255L, std::max(0L, kib("VmHWM:") - before) / 1024));
  });
  const int status = child.Wait(std::chrono::seconds(120));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An XML list takes a text's length as escaped, a data's as laid out in
// base64 lines, before it writes them: a leaf that would take the list
// past the reader's length is refused before any of it is made (a text of
// '&' is five times as long escaped, data deep in a list has an indent on
// every line).
TEST(PlistIoTest, TheXmlWriterMeasuresALeafBeforeWritingIt) {
  const std::size_t ampersands = kMaxDocumentBytes / 5 + 1;
  const std::string text(ampersands, '&');
  const Value cases[] = {
      Value(text),
      Value(Dict{{text, true}}),
      Nested(kMaxDepth - 1, Value(Value::Data(kMaxDocumentBytes / 4, 0))),
  };
  for (const Value& value : cases) {
    SCOPED_TRACE(value.type() == Type::kString ? "a string" : value.AsDictionary() ? "a key" : "data");
    int growth = PeakGrowthMib([&] {
      std::string error;
      if (Write(value, kXml, &error) || error.find("a list of more than 67108864 bytes") == std::string::npos) {
        std::_Exit(254);
      }
    });
    EXPECT_GE(growth, 0) << "not refused, or refused for another reason";
    EXPECT_LT(growth, 16);
  }
}

// What we write, another implementation (Python's plistlib) reads as the
// same tree: it prints what it read as Describe does.
TEST(PlistIoTest, ListsWeWriteAreReadByAnotherReader) {
  const char* script = R"PY(
import datetime, plistlib, sys
def q(s):
    out = '"'
    for c in s:
        if c in '"\\': out += '\\' + c
        elif ord(c) < 0x20: out += '\\u%04x' % ord(c)
        else: out += c
    return out + '"'
def d(v):
    if isinstance(v, dict): return '{' + ', '.join(q(k) + ': ' + d(v[k]) for k in sorted(v, key=lambda k: k.encode())) + '}'
    if isinstance(v, list): return '[' + ', '.join(d(x) for x in v) + ']'
    if isinstance(v, bool): return 'true' if v else 'false'
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return '%.17g' % v
    if isinstance(v, str): return q(v)
    if isinstance(v, bytes): return '<' + v.hex() + '>'
    if isinstance(v, datetime.datetime): return 'date(%.6f)' % (v - datetime.datetime(2001, 1, 1)).total_seconds()
    raise TypeError(type(v))
with open(sys.argv[1], 'rb') as f:
    sys.stdout.buffer.write(d(plistlib.load(f)).encode())
)PY";
  test_support::TempDir dir;
  const std::string script_path = dir.File("describe.py");
  ASSERT_TRUE(test_support::WriteFile(script_path, script));
  Value value = Dict{{"name", "Orbion"},
                     {"neg", -7},
                     {"big", std::numeric_limits<std::int64_t>::max()},
                     {"ratio", 1.5},
                     {"on", true},
                     {"blob", Value::DataOf(std::string("\0\x01\xff", 3))},
                     {"list", Array{false, "\u00e9\u4e2d\U0001F600", "a\rb<&>\n"}},
                     {"when", Date::FromUnixSeconds(1577934245)},
                     {"many", ManyValues()}};
  for (Format format : {Format::kBinary, Format::kXml}) {
    SCOPED_TRACE(format == Format::kBinary ? "binary" : "xml");
    const std::string list = dir.File("list.plist"), printed = dir.File("printed.txt");
    std::string error;
    ASSERT_TRUE(orbion_platform::plist::WriteFile(list, value, format, &error)) << error;
    test_support::ChildProcess python({"/usr/bin/python3", script_path, list}, printed);
    ASSERT_TRUE(test_support::ExitedWith(python.Wait(std::chrono::seconds(60)), 0));
    EXPECT_EQ(test_support::ReadFile(printed), Describe(value));
  }
}

// A list's file is read as a kept file: whatever stands at its path, the
// read neither waits nor takes more than its bound, and says what it found.
TEST(PlistIoTest, AFileIsReadOnlyWhenItIsARegularFileWithinItsBound) {
  using orbion_platform::plist::FileState;
  using orbion_platform::plist::ReadListFile;
  const std::string list = *Write(Dict{{"k", 1}}, Format::kXml);
  struct Shape {
    const char* name;
    std::function<void(const test_support::TempDir&, const std::string&)> make;
    FileState state;
    const char* reason;
  };
  const Shape shapes[] = {
      {"nothing", [](const test_support::TempDir&, const std::string&) {}, FileState::kMissing, "no such file"},
      {"a list within its bound",
       [&](const test_support::TempDir&, const std::string& path) { test_support::WriteFile(path, list); },
       FileState::kRead, ""},
      {"a list one byte past its bound",
       [&](const test_support::TempDir&, const std::string& path) { test_support::WriteFile(path, list + " "); },
       FileState::kRefused, "larger than"},
      {"a FIFO", [](const test_support::TempDir&, const std::string& path) { mkfifo(path.c_str(), 0600); },
       FileState::kRefused, "(a FIFO)"},
      {"a link to /dev/zero",
       [](const test_support::TempDir&, const std::string& path) { symlink("/dev/zero", path.c_str()); },
       FileState::kRefused, "(a symbolic link)"},
      {"a directory", [](const test_support::TempDir&, const std::string& path) { mkdir(path.c_str(), 0700); },
       FileState::kRefused, "(a directory)"},
      {"random bytes",
       [](const test_support::TempDir&, const std::string& path) { test_support::WriteFile(path, "\x01\x02"); },
       FileState::kDamaged, "not well-formed"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    test_support::TempDir dir;
    const std::string path = dir.File("list.plist");
    shape.make(dir, path);
    // In a copy of this process first: a read that waited would end the
    // case at the deadline instead of hanging the test.
    test_support::ForkedChild child([&] { return static_cast<int>(ReadListFile(path, list.size()).state); });
    ASSERT_TRUE(test_support::ExitedWith(child.Wait(std::chrono::seconds(60)), static_cast<int>(shape.state)));
    const auto read = ReadListFile(path, list.size());
    EXPECT_EQ(read.state, shape.state);
    if (read.ok()) {
      EXPECT_EQ(*read.value, Value(Dict{{"k", 1}}));
      continue;
    }
    EXPECT_FALSE(read.value);
    EXPECT_NE(read.reason.find(path), std::string::npos) << read.reason;
    EXPECT_NE(read.reason.find(shape.reason), std::string::npos) << read.reason;
  }
  // An open FIFO is refused before a byte is read from it.
  test_support::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  orbion_platform::ScopedFd fd(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  std::string error;
  EXPECT_FALSE(orbion_platform::plist::ReadFd(fd.get(), &error));
  EXPECT_NE(error.find("(a FIFO)"), std::string::npos) << error;
}

// Writing a list's file takes its reader's bound, and moves what stood at
// the path aside only once the new list is written beside it: never when
// the write is refused, and when asked only if it did not read.
TEST(PlistIoTest, AWriteMovesAsideOnlyWhatDidNotReadAndOnlyOnceItIsMade) {
  using orbion_platform::plist::Existing;
  using orbion_platform::plist::WriteOptions;
  test_support::TempDir dir;
  const std::string path = dir.File("cache.plist");
  std::string moved_to = "stale";
  WriteOptions options;
  options.max_bytes = 1024;
  options.existing = Existing::kMoveAsideIfUnread;
  options.moved_to = &moved_to;
  std::string error;
  // A list past the bound: refused, what stands there left as it was.
  ASSERT_TRUE(test_support::WriteFile(path, "damaged"));
  EXPECT_FALSE(orbion_platform::plist::WriteFile(path, Value(std::string(2048, 'x')), kXml, options, &error));
  EXPECT_NE(error.find("a list of more than 1024 bytes"), std::string::npos) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(test_support::ReadFile(path), "damaged");
  EXPECT_TRUE(moved_to.empty());
  // What does not read is moved aside, what reads is replaced.
  ASSERT_TRUE(orbion_platform::plist::WriteFile(path, Dict{{"k", 1}}, kXml, options, &error)) << error;
  EXPECT_EQ(moved_to, path + ".corrupt-1");
  EXPECT_EQ(test_support::ReadFile(path + ".corrupt-1"), "damaged");
  ASSERT_TRUE(orbion_platform::plist::WriteFile(path, Dict{{"k", 2}}, kXml, options, &error)) << error;
  EXPECT_TRUE(moved_to.empty());
  EXPECT_EQ(orbion_platform::plist::ReadFile(path, &error, 1024), Value(Dict{{"k", 2}}));
  // A directory cannot be replaced: moved aside with what it holds.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_TRUE(test_support::WriteFile(path + "/inside", "x"));
  options.existing = Existing::kReplace;
  EXPECT_FALSE(orbion_platform::plist::WriteFile(path, Dict{{"k", 3}}, kXml, options, &error));
  options.existing = Existing::kMoveAside;
  ASSERT_TRUE(orbion_platform::plist::WriteFile(path, Dict{{"k", 3}}, kXml, options, &error)) << error;
  EXPECT_EQ(moved_to, path + ".corrupt-2");
  EXPECT_EQ(test_support::ReadFile(path + ".corrupt-2/inside"), "x");
  EXPECT_EQ(orbion_platform::plist::ReadFile(path), Value(Dict{{"k", 3}}));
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

}  // namespace
