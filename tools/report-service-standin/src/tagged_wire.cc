/*
 * Decodes a tagged binary encoding into a tree of nodes, prints such trees as JSON, and encodes
 * the same format for answers. Reading starts in ReadFields, where Fields and Value call each
 * other as structs, lists and maps nest, sharing one position that only moves forward; malformed
 * input ends in a WireError. FieldsToJson and NodeToJson then walk the tree, taking names from a
 * schema and passing nested tables down. Writer appends to one buffer in call order, so its caller
 * is responsible for the rising tags that the reader demands.
 */
#include "tagged_wire.h"

#include <cstring>

namespace report_standin {

Node::Node() = default;
Node::Node(const Node&) = default;
// Being noexcept lets a growing vector move its nodes instead of copying whole subtrees.
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

namespace {

// Top-level fields have depth 0 and a struct, list or map adds one for what it holds, so depth 64
// is still read and 65 throws. This bounds the recursion, which the input would otherwise control.
constexpr int kMaxDepth = 64;

// Keeps a reference to the input, which must outlive the reader; the nodes hold copies. With an
// offset at or past the end, Fields(0, false) returns an empty map before the position enters any
// subtraction.
class Reader {
 public:
  Reader(const Bytes& bytes, size_t offset) : b_(bytes), at_(offset) {}
  bool AtEnd() const { return at_ >= b_.size(); }

  // One head: tag and type.
  std::pair<unsigned, uint8_t> Head() {
    // The high four bits are the tag and the low four the type; a tag nibble of 15 means that the
    // next byte holds the tag. So 0x61 is tag 6, type 1, and 0xF6 0x11 is tag 17, type 6.
    uint8_t first = Byte();
    unsigned tag = first >> 4;
    if (tag == 15) tag = Byte();
    return {tag, static_cast<uint8_t>(first & 0x0F)};
  }

  Node Value(uint8_t type, int depth) {
    if (depth > kMaxDepth) throw WireError("nested too deep");
    Node n;
    switch (type) {
      // The signed casts restore the sign before widening: the byte 0xFF becomes -1, not 255.
      case 0: n.integer = static_cast<int8_t>(Byte()); return n;
      case 1: n.integer = static_cast<int16_t>(Big(2)); return n;
      case 2: n.integer = static_cast<int32_t>(Big(4)); return n;
      case 3: n.integer = static_cast<int64_t>(Big(8)); return n;
      // Type 12 has no payload: it stands for zero, which a fresh node already holds.
      case 12: return n;
      case 4: {
        uint32_t bits = static_cast<uint32_t>(Big(4));
        float f;
        std::memcpy(&f, &bits, 4);
        n.kind = Node::kFloat;
        n.real = f;
        return n;
      }
      case 5: {
        uint64_t bits = Big(8);
        double d;
        std::memcpy(&d, &bits, 8);
        n.kind = Node::kDouble;
        n.real = d;
        return n;
      }
      case 6: n.kind = Node::kText; n.text = Take(Byte()); return n;
      case 7: n.kind = Node::kText; n.text = Take(Big(4)); return n;
      case 8: {
        n.kind = Node::kMap;
        int64_t count = Count();
        for (int64_t i = 0; i < count; ++i) {
          Node key = Expect(0, depth + 1);
          Node value = Expect(1, depth + 1);
          n.entries.emplace_back(std::move(key), std::move(value));
        }
        return n;
      }
      case 9: {
        n.kind = Node::kList;
        int64_t count = Count();
        for (int64_t i = 0; i < count; ++i) n.items.push_back(Expect(0, depth + 1));
        return n;
      }
      case 13: {
        // One element head (tag 0, type 0) serves the whole byte list; the count follows with its
        // own head, then the raw bytes.
        auto [tag, element] = Head();
        if (tag != 0 || element != 0) throw WireError("byte list without its element head");
        n.kind = Node::kBytes;
        n.text = Take(static_cast<uint64_t>(Count()));
        return n;
      }
      case 10: n.kind = Node::kStruct; n.fields = Fields(depth + 1, true); return n;
      default: throw WireError("unknown type " + std::to_string(type));
    }
  }

  // A nested struct must finish with type 11, whose tag is ignored. The top level has no marker
  // and finishes where the input ends between two fields; input that stops inside a field throws
  // from the read itself.
  std::map<unsigned, Node> Fields(int depth, bool until_end_marker) {
    std::map<unsigned, Node> fields;
    unsigned last = 0;
    bool first = true;
    while (true) {
      if (AtEnd()) {
        if (until_end_marker) throw WireError("struct without its end");
        return fields;
      }
      auto [tag, type] = Head();
      if (type == 11) {
        if (!until_end_marker) throw WireError("struct end outside a struct");
        return fields;
      }
      // Strictly rising tags also rule out duplicates, so the assignment below never replaces a
      // field. The first flag is needed because last starts at 0 and tag 0 is legal.
      if (!first && tag <= last) throw WireError("tags out of order at " + std::to_string(tag));
      first = false;
      last = tag;
      fields[tag] = Value(type, depth);
    }
  }

 private:
  Node Expect(unsigned want, int depth) {
    auto [tag, type] = Head();
    if (tag != want) throw WireError("expected tag " + std::to_string(want) + ", got " + std::to_string(tag));
    return Value(type, depth);
  }
  int64_t Count() {
    auto [tag, type] = Head();
    if (tag != 0 || (type > 3 && type != 12)) throw WireError("bad count head");
    int64_t count = Value(type, 0).integer;
    // Each counted item takes at least one byte, so a count above the bytes left cannot be met.
    // Refusing it here bounds the callers' loops before they start.
    if (count < 0 || static_cast<uint64_t>(count) > b_.size() - at_) throw WireError("count past the input");
    return count;
  }
  uint8_t Byte() {
    if (at_ >= b_.size()) throw WireError("input ends early");
    return static_cast<uint8_t>(b_[at_++]);
  }
  uint64_t Big(int width) {
    uint64_t v = 0;
    // Most significant byte first: 0x02 0x81 gives 641.
    for (int i = 0; i < width; ++i) v = (v << 8) | Byte();
    return v;
  }
  Bytes Take(uint64_t n) {
    // Comparing with the bytes left avoids computing at_ + n, which could wrap for a large n.
    if (n > b_.size() - at_) throw WireError("length past the input");
    Bytes out = b_.substr(at_, n);
    at_ += n;
    return out;
  }

  const Bytes& b_;
  size_t at_;
};

bool IsUtf8Text(const Bytes& s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    // The lead byte tells how many continuation bytes follow: 0xC3 >> 5 is 6, so one; 0xE2 >> 4 is
    // 14, so two. A stray continuation byte such as 0xA9 fits no case and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A character cut off by the end of the text fails here, which also keeps the reads below in
    // range.
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<uint8_t>(s[i + k]) >> 6) != 2) return false;
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// Bytes that do not pass as UTF-8 become an object with their hex digits, so 0xFF 0x01 prints as
// "ff01" under "hex".
Json::Value TextJson(const Bytes& s) {
  if (IsUtf8Text(s)) return Json::Value(s);
  Json::Value v(Json::objectValue);
  static const char* hex = "0123456789abcdef";
  std::string h;
  for (char c : s) {
    h += hex[static_cast<uint8_t>(c) >> 4];
    h += hex[static_cast<uint8_t>(c) & 15];
  }
  v["hex"] = h;
  return v;
}

const Schema kSummaryInfoSchema{{{0, {"startTime", nullptr}},
                                 {1, {"startType", nullptr}},
                                 {2, {"userId", nullptr}},
                                 {3, {"proceName", nullptr}},
                                 {4, {"sessionId", nullptr}},
                                 {5, {"valueMap", nullptr}},
                                 {6, {"gatewayIp", nullptr}},
                                 {7, {"coldStart", nullptr}}}};
const Schema kExceptionUploadSchema{{{0, {"type", nullptr}},
                                     {1, {"crashTime", nullptr}},
                                     {2, {"expName", nullptr}},
                                     {3, {"expMessage", nullptr}},
                                     {4, {"expAddr", nullptr}},
                                     {5, {"crashThread", nullptr}},
                                     {6, {"callStack", nullptr}},
                                     {7, {"allStacks", nullptr}},
                                     {8, {"expuid", nullptr}},
                                     {9, {"session", nullptr}},
                                     {10, {"crashCount", nullptr}},
                                     {11, {"userid", nullptr}},
                                     {12, {"deviceId", nullptr}},
                                     {13, {"appInfo", nullptr}},
                                     {14, {"libInfos", nullptr}},
                                     {15, {"plugins", nullptr}},
                                     {16, {"attaches", nullptr}},
                                     {17, {"valueMap", nullptr}},
                                     {18, {"userMap", nullptr}},
                                     {19, {"gatewayIp", nullptr}},
                                     {20, {"coldStart", nullptr}}}};

}  // namespace

const Schema kRequestPkgSchema{{{0, {"platformId", nullptr}},       {1, {"prodId", nullptr}},
                                {2, {"bundleId", nullptr}},         {3, {"version", nullptr}},
                                {4, {"channel", nullptr}},          {5, {"sdkVer", nullptr}},
                                {6, {"cmd", nullptr}},              {7, {"sBuffer", nullptr}},
                                {8, {"model", nullptr}},            {9, {"osVer", nullptr}},
                                {10, {"reserved", nullptr}},        {11, {"sessionId", nullptr}},
                                {12, {"strategylastUpdateTime", nullptr}},
                                {13, {"sdkId", nullptr}},           {14, {"deviceId", nullptr}},
                                {15, {"apn", nullptr}},             {16, {"uploadTime", nullptr}},
                                {17, {"imei", nullptr}},            {18, {"vdid", nullptr}},
                                {19, {"imsi", nullptr}},            {20, {"mac", nullptr}},
                                {21, {"androidId", nullptr}},       {22, {"networkType", nullptr}},
                                {23, {"idfv", nullptr}}}};
// The table given for "list" reaches the structs inside because NodeToJson hands a list's schema
// on to its items.
const Schema kUserInfoPackageSchema{{{0, {"type", nullptr}},
                                     {1, {"proceName", nullptr}},
                                     {2, {"deviceId", nullptr}},
                                     {3, {"list", &kSummaryInfoSchema}},
                                     {4, {"valueMap", nullptr}}}};
const Schema kExceptionUploadPackageSchema{{{0, {"list", &kExceptionUploadSchema}}}};

std::map<unsigned, Node> ReadFields(const Bytes& bytes, size_t offset) {
  Reader reader(bytes, offset);
  return reader.Fields(0, false);
}

Json::Value NodeToJson(const Node& node, const Schema* schema) {
  switch (node.kind) {
    case Node::kInt: return Json::Value(static_cast<Json::Int64>(node.integer));
    case Node::kFloat:
    case Node::kDouble: return Json::Value(node.real);
    case Node::kText: return TextJson(node.text);
    case Node::kBytes: {
      Json::Value v(Json::objectValue);
      v["bytes"] = static_cast<Json::UInt64>(node.text.size());
      // Attachments are texts (logs): shown when they are.
      if (!node.text.empty() && IsUtf8Text(node.text)) v["text"] = node.text;
      return v;
    }
    case Node::kMap: {
      Json::Value v(Json::objectValue);
      for (const auto& [key, value] : node.entries) {
        // JSON object keys are text, so an integer key 5 becomes "5". When two entries give the
        // same name, the later one replaces the earlier.
        std::string name = key.kind == Node::kText ? key.text : std::to_string(key.integer);
        v[name] = NodeToJson(value, schema);
      }
      return v;
    }
    case Node::kList: {
      Json::Value v(Json::arrayValue);
      for (const Node& item : node.items) v.append(NodeToJson(item, schema));
      return v;
    }
    case Node::kStruct: return FieldsToJson(node.fields, schema);
  }
  return Json::Value();
}

// For a tag the schema lacks, the child table stays null as well, so structs nested below it also
// print with "t" names.
Json::Value FieldsToJson(const std::map<unsigned, Node>& fields, const Schema* schema) {
  Json::Value v(Json::objectValue);
  for (const auto& [tag, node] : fields) {
    const Schema* child = nullptr;
    std::string name = "t" + std::to_string(tag);
    if (schema) {
      auto it = schema->names.find(tag);
      if (it != schema->names.end()) {
        name = it->second.first;
        child = it->second.second;
      }
    }
    v[name] = NodeToJson(node, child);
  }
  return v;
}

// ---- writer ----

void Writer::Head(unsigned tag, uint8_t type) {
  // Tag 15 already needs the second byte, because the nibble 15 is the mark for the long form.
  // That one byte limits tags to 255.
  if (tag < 15) {
    out_ += static_cast<char>((tag << 4) | type);
  } else {
    out_ += static_cast<char>(0xF0 | type);
    out_ += static_cast<char>(tag);
  }
}

void Writer::Big(uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out_ += static_cast<char>(value >> (8 * i));
}

// Picks the shortest type that holds the value: 0 is a head alone, 641 takes type 1 with 0x02
// 0x81, and 40000 takes type 2 because it exceeds 32767. Negative values survive since Big writes
// the low bytes of their two's complement.
void Writer::Int(unsigned tag, int64_t value) {
  if (value == 0) {
    Head(tag, 12);
  } else if (value >= -128 && value <= 127) {
    Head(tag, 0);
    Big(static_cast<uint64_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    Head(tag, 1);
    Big(static_cast<uint64_t>(value), 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    Head(tag, 2);
    Big(static_cast<uint64_t>(value), 4);
  } else {
    Head(tag, 3);
    Big(static_cast<uint64_t>(value), 8);
  }
}

void Writer::Text(unsigned tag, const std::string& value) {
  // The length must fit its field: 255 bytes still use the one-byte form, 256 need four.
  if (value.size() < 256) {
    Head(tag, 6);
    Big(value.size(), 1);
  } else {
    Head(tag, 7);
    Big(value.size(), 4);
  }
  out_ += value;
}

// Data(1, "ab") gives 1D 00 00 02 61 62: head, element head, the count 2 with its own head, then
// the bytes. An empty value ends after the count, as 1D 00 0C.
void Writer::Data(unsigned tag, const Bytes& value) {
  Head(tag, 13);
  Head(0, 0);
  Int(0, static_cast<int64_t>(value.size()));
  out_ += value;
}

void Writer::TextMap(unsigned tag, const std::map<std::string, std::string>& value) {
  Head(tag, 8);
  Int(0, static_cast<int64_t>(value.size()));
  for (const auto& [k, v] : value) {
    Text(0, k);
    Text(1, v);
  }
}

void Writer::BytesMapMap(unsigned tag, const std::map<std::string, std::map<std::string, Bytes>>& value) {
  Head(tag, 8);
  Int(0, static_cast<int64_t>(value.size()));
  for (const auto& [k, inner] : value) {
    Text(0, k);
    // The inner map is the value of an outer entry, hence tag 1; its own count and keys start
    // again at tag 0.
    Head(1, 8);
    Int(0, static_cast<int64_t>(inner.size()));
    for (const auto& [type, bytes] : inner) {
      Text(0, type);
      Data(1, bytes);
    }
  }
}

// Fields written between the two calls start their tags afresh and must rise; nothing checks this
// here, but the reader throws on disorder.
void Writer::StructBegin(unsigned tag) { Head(tag, 10); }
void Writer::StructEnd() { Head(0, 11); }

}  // namespace report_standin
