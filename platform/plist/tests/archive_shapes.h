#pragma once

// Property lists of the shapes that once exhausted or crashed a reader (a
// link's receiver among them), for the reader's and the link's tests, the
// fuzzer's seeds and the benchmark.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "keyed_archive.h"
#include "plist_io.h"

namespace plist_shapes {

using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;

// The keyed archive around an object table whose root is object 1.
inline Value ArchiveTree(Value::Array objects) {
  return Value::Dictionary{{"$archiver", "NSKeyedArchiver"},
                           {"$version", 100000},
                           {"$top", Value::Dictionary{{"root", Uid{1}}}},
                           {"$objects", std::move(objects)}};
}

inline std::string BinaryOf(const Value& tree) {
  return orbion_platform::plist::Write(tree, orbion_platform::plist::Format::kBinary).value_or("");
}

// `inner` in `levels` arrays.
inline Value Nested(std::size_t levels, Value inner) {
  for (std::size_t i = 0; i < levels; ++i) inner = Value::Array{std::move(inner)};
  return inner;
}

// An array whose every item is one shared data object of `data_bytes`:
// small on the wire, and a copy of the data for each reference once
// decoded (1 MiB referenced 20,000 times is about 20 GB).
inline std::string SharedDataArchive(std::size_t data_bytes, std::size_t references) {
  Value::Array refs(references, Value(Uid{2}));
  return BinaryOf(ArchiveTree({
      "$null",
      Value::Dictionary{{"NS.objects", std::move(refs)}, {"$class", Uid{3}}},
      Value::DataOf(std::string(data_bytes, 'd')),
      Value::Dictionary{{"$classname", "NSArray"}, {"$classes", Value::Array{"NSArray", "NSObject"}}},
  }));
}

// An array of `items` distinct integers (each its own archived object).
inline std::string LongArrayArchive(std::size_t items) {
  Value::Array array;
  array.reserve(items);
  for (std::size_t i = 0; i < items; ++i) array.emplace_back(static_cast<std::int64_t>(i) * 7919);
  return orbion_platform::plist::EncodeKeyedArchive(Value(std::move(array))).value_or("");
}

// A dictionary of `entries` distinct keys, each with its own integer.
inline std::string WideDictionaryArchive(std::size_t entries) {
  Value::Dictionary dict;
  for (std::size_t i = 0; i < entries; ++i) dict.emplace("k" + std::to_string(i), static_cast<std::int64_t>(i));
  return orbion_platform::plist::EncodeKeyedArchive(Value(std::move(dict))).value_or("");
}

// XML whose elements hide in quoted attributes from a reader that ends a
// tag at its first '>': `levels` arrays open, each with the attributes
// a=">" b="</array>", then as many closed. libplist nests them all.
inline std::string QuotedAttributeNesting(std::size_t levels) {
  std::string xml;
  xml.reserve(levels * 35);
  for (std::size_t i = 0; i < levels; ++i) xml += "<array a=\">\" b=\"</array>\">";
  for (std::size_t i = 0; i < levels; ++i) xml += "</array>";
  return xml;
}

// The pieces of a binary list written by hand (libplist writes none of the
// shapes below).
inline std::string BigEndian(std::uint64_t value, unsigned width) {
  std::string out(width, '\0');
  for (unsigned i = width; i-- > 0; value >>= 8) out[i] = static_cast<char>(value & 0xff);
  return out;
}

// An object's marker: its kind in the high four bits and its count in the
// low ones, or all four set and the count as an integer object after it.
inline std::string Marker(std::uint8_t kind, std::uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
  return std::string{static_cast<char>(kind << 4 | 0xf), '\x13'} + BigEndian(count, 8);
}

// A binary list of the given objects (object 0 at the top), references
// `ref_size` bytes wide, offsets 4.
inline std::string RawBinaryList(const std::vector<std::string>& objects, unsigned ref_size) {
  std::string out = "bplist00";
  std::string table;
  for (const std::string& object : objects) {
    table += BigEndian(out.size(), 4);
    out += object;
  }
  const std::size_t table_at = out.size();
  out += table;
  out += std::string(6, '\0');
  out += '\x04';
  out += static_cast<char>(ref_size);
  out += BigEndian(objects.size(), 8) + BigEndian(0, 8) + BigEndian(table_at, 8);
  return out;
}

// A dictionary of `entries` entries whose keys are all one string of
// `key_bytes` bytes (their values one `true`): a reader that checks each
// key's text wherever it is referenced reads entries x key_bytes bytes.
inline std::string SameKeyDictionary(std::size_t entries, std::size_t key_bytes) {
  std::string dict = Marker(0xD, entries);
  dict.append(entries, '\x01');  // the keys: object 1
  dict.append(entries, '\x02');  // the values: object 2
  return RawBinaryList({dict, Marker(0x5, key_bytes) + std::string(key_bytes, 'k'), "\x09"}, 1);
}

// An archive whose root array refers `references` times to one string
// object whose class entry lists `names` class names before NSString: a
// decoder that walks the list for each reference does references x names.
inline std::string LongClassChainArchive(std::size_t references, std::size_t names) {
  Value::Array chain(names, Value("NSHostileBase"));
  chain.emplace_back("NSString");
  return BinaryOf(ArchiveTree({
      "$null",
      Value::Dictionary{{"NS.objects", Value::Array(references, Value(Uid{2}))}, {"$class", Uid{4}}},
      Value::Dictionary{{"NS.string", "x"}, {"$class", Uid{3}}},
      Value::Dictionary{{"$classname", "NSHostile"}, {"$classes", std::move(chain)}},
      Value::Dictionary{{"$classname", "NSArray"}, {"$classes", Value::Array{"NSArray", "NSObject"}}},
  }));
}

// A list of `bytes` bytes that declares an object for nearly every byte:
// 1-byte offsets, all pointing at one `false`, the top object. A reader
// that sets up state for each declared object before walking spends many
// bytes of memory on each byte of the list.
inline std::string DeclaredObjects(std::size_t bytes) {
  const std::size_t objects = bytes - 8 - 1 - 32;
  std::string out = "bplist00";
  out += '\x08';
  out.append(objects, '\x08');
  out += std::string(6, '\0');
  out += '\x01';
  out += '\x01';
  out += BigEndian(objects, 8) + BigEndian(0, 8) + BigEndian(9, 8);
  return out;
}

// ---------------------------------------------------------------------
// Shapes of files that once exhausted or crashed the reader of property
// lists in files (plist::Read), for its tests, its fuzzers' seeds and its
// benchmark.

// "<?>" opens no processing instruction (an instruction needs a target),
// yet a scan that looked for "?>" after "<?" took the `levels` arrays
// after it for the instruction's text, while the parser behind it read
// them all and overflowed its stack.
inline std::string EmptyInstructionNesting(std::size_t levels) {
  std::string xml = "<plist><?>";
  xml.reserve(levels * 15 + 32);
  for (std::size_t i = 0; i < levels; ++i) xml += "<array>";
  for (std::size_t i = 0; i < levels; ++i) xml += "</array>";
  return xml + "<?" "?></plist>";
}

// The key number `n` made of `blocks` two-byte blocks "Ez", "FY" and "G8"
// (its digits in base 3): all keys of one length share one hash of the
// common multiply-by-33 kind, which made a hash table of them a list.
inline std::string CollidingKey(std::size_t n, std::size_t blocks) {
  static const char* const kBlocks[] = {"Ez", "FY", "G8"};
  std::string key;
  for (std::size_t b = 0; b < blocks; ++b, n /= 3) key += kBlocks[n % 3];
  return key;
}

// An XML dictionary of `keys` such keys, each with <true/>: 20,000 keys of
// 11 blocks are 0.8 MB, 80,000 are 3.2 MB.
inline std::string CollidingKeysXml(std::size_t keys, std::size_t blocks = 11) {
  std::string xml = "<plist><dict>";
  xml.reserve(keys * (blocks * 2 + 18) + 32);
  for (std::size_t i = 0; i < keys; ++i) xml += "<key>" + CollidingKey(i, blocks) + "</key><true/>";
  return xml + "</dict></plist>";
}

// The same with ordinary keys of the same length ("k" and the number).
inline std::string OrdinaryKeysXml(std::size_t keys, std::size_t blocks = 11) {
  std::string xml = "<plist><dict>";
  xml.reserve(keys * (blocks * 2 + 18) + 32);
  for (std::size_t i = 0; i < keys; ++i) {
    std::string key = std::to_string(i);
    key.insert(0, blocks * 2 - 1 - key.size(), '0');
    xml += "<key>k" + key + "</key><true/>";
  }
  return xml + "</dict></plist>";
}

// A <string> of `comments` empty comments, `text` before each: the text
// around the comments is one string.
inline std::string CommentsInString(std::size_t comments, const std::string& text = "") {
  std::string xml = "<plist><string>";
  xml.reserve(comments * (text.size() + 7) + 32);
  for (std::size_t i = 0; i < comments; ++i) xml += text + "<!---->";
  return xml + "</string></plist>";
}

// One token of XML's kinds, long. A parser fed in pieces that scans an
// unfinished token again from its start at every piece spends the square
// of its length.
enum class LongToken {
  kComment,         // <!-- ... --> between elements
  kAttributeValue,  // <plist version="...">
  kElementName,     // <aaa.../>: no element of a property list
  kInstruction,     // <?pi ...?> before the list
  kDoctypeLiteral,  // <!DOCTYPE plist SYSTEM "...">
  kText,            // <string>...</string>
  kCdata,           // <![CDATA[...]]> in a <string>
  kSpaceInTag,      // <plist      >
  kSpaceAround,     // layout between elements
};

// A list of about `bytes` bytes, nearly all of them one token of `kind`:
// read as `true` (or a string of 'x' for text and CDATA), except the
// element name, which is no element of a property list.
inline std::string XmlWithLongToken(LongToken kind, std::size_t bytes) {
  const std::string x(bytes, 'x');
  switch (kind) {
    case LongToken::kComment: return "<plist><!--" + x + "--><true/></plist>";
    case LongToken::kAttributeValue: return "<plist version=\"" + x + "\"><true/></plist>";
    case LongToken::kElementName: return "<plist><" + x + "/></plist>";
    case LongToken::kInstruction: return "<?pi " + x + "?><plist><true/></plist>";
    case LongToken::kDoctypeLiteral: return "<!DOCTYPE plist SYSTEM \"" + x + "\"><plist><true/></plist>";
    case LongToken::kText: return "<plist><string>" + x + "</string></plist>";
    case LongToken::kCdata: return "<plist><string><![CDATA[" + x + "]]></string></plist>";
    case LongToken::kSpaceInTag: return "<plist" + std::string(bytes, ' ') + "><true/></plist>";
    case LongToken::kSpaceAround: return "<plist>" + std::string(bytes, '\n') + "<true/></plist>";
  }
  return "";
}

// Attribute names that are all distinct: "a", "b", ... "z", "ba", ...
inline std::string AttributeName(std::size_t n) {
  std::string name;
  do {
    name += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n != 0);
  return name;
}

// `elements` <true/> in an array, each with `attributes` attributes of
// names distinct over the whole list (a parser keeps every name it meets),
// their values empty; one element of 2,000,000 attributes is 17 MB.
inline std::string XmlWithManyAttributes(std::size_t elements, std::size_t attributes) {
  std::string xml = "<plist><array>";
  std::size_t name = 0;
  for (std::size_t e = 0; e < elements; ++e) {
    xml += "<true";
    for (std::size_t a = 0; a < attributes; ++a) xml += " " + AttributeName(name++) + "=''";
    xml += "/>";
  }
  return xml + "</array></plist>";
}

// Arrays `levels` deep (at most 254), each referring twice to the next:
// 2^levels values from a few hundred bytes (40 levels: 325 bytes).
inline std::string DoublingArrays(std::size_t levels) {
  std::vector<std::string> objects;
  for (std::size_t i = 1; i <= levels; ++i) objects.push_back(Marker(0xA, 2) + BigEndian(i, 1) + BigEndian(i, 1));
  objects.push_back(Marker(0xA, 0));
  return RawBinaryList(objects, 1);
}

// A top array of `chains` chains of `length` arrays, every object its own
// (each array holds the next, the last none): nearly as many distinct
// containers as values, each reached once (4,096 chains of 255: 1,044,481
// values, 8.4 MB). A reader that notes each container it sizes notes them
// all.
inline std::string DistinctChains(std::size_t chains, std::size_t length) {
  std::vector<std::string> objects;
  objects.reserve(1 + chains * length);
  std::string top = Marker(0xA, chains);
  for (std::size_t c = 0; c < chains; ++c) top += BigEndian(1 + c * length, 3);
  objects.push_back(std::move(top));
  for (std::size_t c = 0; c < chains; ++c) {
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t index = 1 + c * length + i;
      objects.push_back(i + 1 < length ? Marker(0xA, 1) + BigEndian(index + 1, 3) : Marker(0xA, 0));
    }
  }
  return RawBinaryList(objects, 3);
}

// ---------------------------------------------------------------------------
// The command link's stream: archives that stand for far more than their
// length, and archives whose objects name class entries that a small cache
// keyed by index would mix up. Written by hand as binary lists, so that
// every index and reference width is the one meant.

// Arrays `levels` deep, each referring twice to the next, down to one
// text of `text_bytes`: 2^levels copies of the text once decoded (18
// levels down to 100 bytes: 2^19 values and 26 MB of text, about 56 MiB
// of tree, from under a kilobyte).
inline Value DoublingTree(std::size_t levels, std::size_t text_bytes) {
  Value::Array objects{"$null"};
  for (std::uint64_t i = 1; i <= levels; ++i) {
    objects.push_back(Value::Dictionary{{"NS.objects", Value::Array{Uid{i + 1}, Uid{i + 1}}}, {"$class", Uid{levels + 2}}});
  }
  objects.emplace_back(std::string(text_bytes, 't'));
  objects.push_back(Value::Dictionary{{"$classname", "NSArray"}, {"$classes", Value::Array{"NSArray", "NSObject"}}});
  return ArchiveTree(std::move(objects));
}
inline std::string DoublingArchive(std::size_t levels, std::size_t text_bytes) {
  return BinaryOf(DoublingTree(levels, text_bytes));
}

// The pieces of a binary list's objects.
inline std::string RawText(const std::string& text) { return Marker(0x5, text.size()) + text; }
inline std::string RawUid(std::uint64_t uid) {
  const unsigned width = uid < 0x100 ? 1 : uid < 0x10000 ? 2 : uid < 0x1000000 ? 3 : 8;
  return std::string(1, static_cast<char>(0x80 | (width - 1))) + BigEndian(uid, width);
}
inline std::string RawRefs(std::uint8_t kind, const std::vector<std::uint64_t>& refs, unsigned ref_size) {
  std::string out = Marker(kind, kind == 0xD ? refs.size() / 2 : refs.size());
  out.reserve(out.size() + refs.size() * ref_size);
  for (std::uint64_t ref : refs) out += BigEndian(ref, ref_size);
  return out;
}

// A keyed archive as a binary list: its frame (the top dictionary, "$top"
// with "root" as UID 1, "$objects" starting with "$null") in the list's
// objects 0 to 11, then `objects` from index kRawArchiveFirst on;
// `table` lists the list index of each entry of "$objects" after "$null".
constexpr std::uint64_t kRawArchiveFirst = 12;
inline std::string RawKeyedArchive(std::vector<std::string> objects, std::vector<std::uint64_t> table,
                                   unsigned ref_size) {
  table.insert(table.begin(), 11);
  std::vector<std::string> list{RawRefs(0xD, {1, 2, 3, 4, 5, 6, 7, 8}, ref_size),
                                RawText("$archiver"),
                                RawText("$version"),
                                RawText("$top"),
                                RawText("$objects"),
                                RawText("NSKeyedArchiver"),
                                "\x12" + BigEndian(100000, 4),
                                RawRefs(0xD, {9, 10}, ref_size),
                                RawRefs(0xA, table, ref_size),
                                RawText("root"),
                                RawUid(1),
                                RawText("$null")};
  list.insert(list.end(), std::make_move_iterator(objects.begin()), std::make_move_iterator(objects.end()));
  return RawBinaryList(list, ref_size);
}

// An array that refers `references` times to one text of `characters`
// UTF-16 units U+0001: 2 bytes a character in the list, a byte each once
// decoded, so the archive stands for `references` times its own length in
// text (within a link message's budget up to 16 times).
inline std::string SharedUtf16TextArchive(std::size_t characters, std::size_t references) {
  const std::uint64_t f = kRawArchiveFirst;
  const std::uint64_t objects_key = f, class_key = f + 1, classname_key = f + 2, classes_key = f + 3,
                      array_name = f + 4, object_name = f + 5, chain = f + 6, class_entry = f + 7, text_uid = f + 8,
                      class_uid = f + 9, items = f + 10, root = f + 11, text = f + 12;
  std::string utf16 = Marker(0x6, characters);
  utf16.reserve(utf16.size() + 2 * characters);
  for (std::size_t i = 0; i < characters; ++i) utf16 += std::string("\x00\x01", 2);
  std::vector<std::string> objects{RawText("NS.objects"),
                                   RawText("$class"),
                                   RawText("$classname"),
                                   RawText("$classes"),
                                   RawText("NSArray"),
                                   RawText("NSObject"),
                                   RawRefs(0xA, {array_name, object_name}, 1),
                                   RawRefs(0xD, {classname_key, classes_key, array_name, chain}, 1),
                                   RawUid(2),
                                   RawUid(3),
                                   RawRefs(0xA, std::vector<std::uint64_t>(references, text_uid), 1),
                                   RawRefs(0xD, {objects_key, class_key, items, class_uid}, 1),
                                   std::move(utf16)};
  return RawKeyedArchive(std::move(objects), {root, text, class_entry}, 1);
}

// An array of `items` empty arrays whose objects name, in turn, two class
// entries (an NSArray and an NSMutableArray, each told only by the last of
// the 16 names of its chain) that lie 16 objects apart in the list: a
// cache of the last class told in each of 16 slots by index walks a chain
// again for every item. The items are `items` objects of their own
// (`distinct`, about 31 bytes each), or two objects referred to in turn
// (a reference each, `ref_size` bytes wide).
inline std::string AlternatingClassesArchive(std::size_t items, bool distinct, unsigned ref_size = 3) {
  constexpr std::uint64_t kBases = 15;
  const std::uint64_t f = kRawArchiveFirst;
  // List indexes of the shared pieces.
  const std::uint64_t objects_key = f, class_key = f + 1, classname_key = f + 2, classes_key = f + 3,
                      array_name = f + 4, mutable_name = f + 5, no_items = f + 6, class_a_uid = f + 7,
                      class_b_uid = f + 8, first_base = f + 9, chain_a = first_base + kBases, chain_b = chain_a + 1,
                      class_a = chain_b + 1, class_b = class_a + 16, root = class_b + 1, root_items = root + 1,
                      first_item = root_items + 1;
  std::vector<std::string> objects{RawText("NS.objects"),   RawText("$class"),       RawText("$classname"),
                                   RawText("$classes"),     RawText("NSArray"),      RawText("NSMutableArray"),
                                   RawRefs(0xA, {}, ref_size), RawUid(2),            RawUid(3)};
  std::vector<std::uint64_t> chain;
  for (std::uint64_t i = 0; i < kBases; ++i) {
    objects.push_back(RawText("CRHostileBase" + std::to_string(i)));
    chain.push_back(first_base + i);
  }
  chain.push_back(array_name);
  objects.push_back(RawRefs(0xA, chain, ref_size));
  chain.back() = mutable_name;
  objects.push_back(RawRefs(0xA, chain, ref_size));
  objects.push_back(RawRefs(0xD, {classname_key, classes_key, array_name, chain_a}, ref_size));
  objects.resize(objects.size() + 15, "\x09");  // fillers: the class entries' indexes differ by 16
  objects.push_back(RawRefs(0xD, {classname_key, classes_key, mutable_name, chain_b}, ref_size));
  objects.push_back(RawRefs(0xD, {objects_key, class_key, root_items, class_a_uid}, ref_size));
  // "$objects": null, the root, the class entries, then the items.
  std::vector<std::uint64_t> table{root, class_a, class_b};
  const std::size_t made = distinct ? items : 2;
  std::vector<std::uint64_t> item_refs;
  item_refs.reserve(items);
  for (std::size_t i = 0; i < items; ++i) item_refs.push_back(first_item + 2 * (i % made) + 1);
  objects.push_back(RawRefs(0xA, item_refs, ref_size));
  for (std::size_t i = 0; i < made; ++i) {
    objects.push_back(RawRefs(0xD, {objects_key, class_key, no_items, i % 2 == 0 ? class_a_uid : class_b_uid}, ref_size));
    objects.push_back(RawUid(4 + i));
    table.push_back(first_item + 2 * i);
  }
  return RawKeyedArchive(std::move(objects), std::move(table), ref_size);
}

}  // namespace plist_shapes
