// Writes the fuzzers' first inputs: the hostile shapes of the reader's
// tests scaled down, and a few ordinary lists in both formats. Built and
// run by fuzz/run.sh when a corpus folder is empty:
//   make_seeds <xml folder> <binary folder>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "archive_shapes.h"
#include "plist_io.h"

namespace {

using orbion_platform::plist::Date;
using orbion_platform::plist::Format;
using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;
using Dict = Value::Dictionary;
using Array = Value::Array;
namespace shapes = plist_shapes;

// Three trees that main writes in both formats. They hold no Uid; main writes those to the binary
// folder only.
std::vector<Value> OrdinaryValues() {
  // The explicit length 3 keeps the blob's leading zero byte, which would otherwise end the
  // string. Of the integers, 255 is the last to fit in one byte and 65536 the first to need more
  // than two. The last tree's key and text need care in XML: "<" and "&" must be escaped, a bare
  // carriage return is read back as a line feed, and "]]>" may not stand in text.
  return {
      Dict{{"name", "Orbion"}, {"count", 3}, {"neg", -7}, {"ratio", 1.5}, {"on", true},
           {"blob", Value::DataOf(std::string("\0\x01\xff", 3))}, {"list", Array{false, "\u00e9\u4e2d\U0001F600"}},
           {"when", Date::FromUnixSeconds(1577934245)}},
      Array{0, 255, 65536, std::numeric_limits<std::int64_t>::min(), 1e300, -0.5, "", Array{}, Dict{}},
      Dict{{"a", Dict{{"b", Array{Dict{{"c", "d"}}, Array{}}}}}, {"<&>", "a\rb]]>"}},
  };
}

// The folder must exist, since ofstream creates files but no folders. A file of the same name is
// replaced, so names must differ within a folder. Binary mode keeps the bytes as they are.
void Put(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

// Two levels of "<array>" give <plist><array><array></array></array></plist>. The open part may
// hold more than a tag: for dictionaries it includes the key whose value is the next level.
std::string Nested(const std::string& open, const std::string& close, std::size_t levels) {
  std::string xml = "<plist>";
  for (std::size_t i = 0; i < levels; ++i) xml += open;
  for (std::size_t i = 0; i < levels; ++i) xml += close;
  return xml + "</plist>";
}

}  // namespace

// Takes exactly two folders and returns 2 after the usage line otherwise. File names are fixed, so
// a second run overwrites the same seeds.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds <xml folder> <binary folder>\n");
    return 2;
  }
  const std::string xml = argv[1], binary = argv[2];
  const std::string doctype =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  // The first argument of these shapes sets their size: 300 levels here, against 200,000 in the
  // benchmark.
  Put(xml, "empty_instruction", shapes::EmptyInstructionNesting(300));
  Put(xml, "quoted_attributes", shapes::QuotedAttributeNesting(300));
  Put(xml, "colliding_keys", shapes::CollidingKeysXml(60));
  Put(xml, "ordinary_keys", shapes::OrdinaryKeysXml(60));
  Put(xml, "comments_in_string", shapes::CommentsInString(200, "x"));
  Put(xml, "deep_arrays", Nested("<array>", "</array>", 300));
  Put(xml, "deep_dicts", Nested("<dict><key>k</key>", "</dict>", 300));
  // Packs many kinds of markup into one small list. The comment splits the key's text in two, and
  // the first string joins CDATA, an entity and a character reference into "<x><A". The array's
  // attributes hold ">" and "/>" inside quotes, which must not end the tag, and the data is broken
  // by a line end and lacks padding.
  Put(xml, "markup", doctype +
                         "<plist version=\"1.0\"><dict><!-- c --><key>a<!---->b</key><string><![CDATA[<x>]]>&lt;&#x41;"
                         "<?pi ?></string><key>n</key><array a=\"&lt;b>\" b='/>'><integer>0x1F</integer>"
                         "<real>+infinity</real><date>2001-01-01T00:00:00Z</date><data>AAH/\n YQ</data><true/><false/>"
                         "<string/></array></dict></plist>");
  // Here the list declares the entity e itself; the next seed makes the same reference with no
  // declaration of e in the list.
  Put(xml, "internal_subset", "<!DOCTYPE plist [ <!ENTITY e \"x\"> ]><plist><string>&e;</string></plist>");
  Put(xml, "undeclared_entity", doctype + "<plist><string>&e;</string></plist>");
  // Tokens of every kind as long as an input may be, elements at and past
  // the attributes they may carry, many elements of a few.
  const std::pair<const char*, shapes::LongToken> tokens[] = {
      {"comment", shapes::LongToken::kComment},
      {"attribute_value", shapes::LongToken::kAttributeValue},
      {"element_name", shapes::LongToken::kElementName},
      {"instruction", shapes::LongToken::kInstruction},
      {"doctype_literal", shapes::LongToken::kDoctypeLiteral},
      {"text", shapes::LongToken::kText},
      {"cdata", shapes::LongToken::kCdata},
      {"space_in_tag", shapes::LongToken::kSpaceInTag},
      {"space_around", shapes::LongToken::kSpaceAround},
  };
  // One file for each row of the table, such as long_cdata; a new row adds a seed.
  for (const auto& [name, kind] : tokens) Put(xml, std::string("long_") + name, shapes::XmlWithLongToken(kind, 60000));
  // The arguments are elements, then attributes of each: 400 and 8 make 3,200 attributes in all.
  Put(xml, "attributes_16", shapes::XmlWithManyAttributes(1, 16));
  Put(xml, "attributes_17", shapes::XmlWithManyAttributes(1, 17));
  Put(xml, "attributes_many", shapes::XmlWithManyAttributes(1, 9000));
  Put(xml, "elements_of_attributes", shapes::XmlWithManyAttributes(400, 8));
  Put(binary, "declared_objects", shapes::DeclaredObjects(4096));
  // The values double with each level: 19 already gives 2^20 - 1, the most the bounds allow, so 40
  // goes far past them from a small input.
  Put(binary, "doubling", shapes::DoublingArrays(40));
  Put(binary, "same_key", shapes::SameKeyDictionary(64, 64));
  // Uid 300 does not fit in one byte, while 0 and 7 do. Should the writer refuse, value_or leaves
  // an empty seed.
  Put(binary, "uids", orbion_platform::plist::Write(Dict{{"ref", Uid{7}}, {"refs", Array{Uid{0}, Uid{300}}}},
                                                    Format::kBinary).value_or(""));
  int n = 0;
  for (const Value& value : OrdinaryValues()) {
    // The number advances once per value, so ordinary_0 holds the same tree in both folders.
    const std::string name = "ordinary_" + std::to_string(n++);
    Put(xml, name, orbion_platform::plist::Write(value, Format::kXml).value_or(""));
    Put(binary, name, orbion_platform::plist::Write(value, Format::kBinary).value_or(""));
  }
  return 0;
}
