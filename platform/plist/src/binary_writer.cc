// Writing a binary property list ("bplist00"). The tree is walked without
// recursion into a table of objects, the top one first; each container is
// its own object, and leaves that encode alike are written once, found by
// their encoding in an ordered map (no hash that chosen keys could make
// collide). The table is then laid out with references and offsets as
// narrow as its size allows.
//
// The walk counts the tree as the reader counts it (binary_reader.cc), so
// that no list is written that the reader would refuse: each place a value
// stands is a value, a dictionary's keys included, and its text or data
// bytes, whether or not the list writes it once (as many of each as the
// list's bound of bytes allows); containers nested at most kMaxDepth deep;
// and the list's own length.

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "list_writers.h"
#include "plist_fail.h"
#include "plist_io.h"

namespace orbion_platform::plist {
namespace {

void PutBigEndian(std::uint64_t value, unsigned width, std::string* out) {
  for (unsigned i = width; i-- > 0;) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Bytes of an integer or a UID object's value: 1, 2, 4 or 8.
unsigned WidthOf(std::uint64_t value) {
  if (value <= 0xff) return 1;
  if (value <= 0xffff) return 2;
  if (value <= 0xffffffff) return 4;
  return 8;
}

// An integer object: non-negative values in the fewest bytes (read as
// unsigned), negative ones in eight (read as signed).
void PutInteger(std::int64_t value, std::string* out) {
  const unsigned width = value < 0 ? 8 : WidthOf(static_cast<std::uint64_t>(value));
  const unsigned log2 = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
  out->push_back(static_cast<char>(0x10 | log2));
  PutBigEndian(static_cast<std::uint64_t>(value), width, out);
}

// A marker: the kind in the high four bits, the count in the low ones, or
// all four set and the count as an integer object after it.
void PutMarker(std::uint8_t kind, std::uint64_t count, std::string* out) {
  if (count < 15) {
    out->push_back(static_cast<char>(kind << 4 | count));
    return;
  }
  out->push_back(static_cast<char>(kind << 4 | 0x0f));
  PutInteger(static_cast<std::int64_t>(count), out);
}

std::uint64_t MarkerSize(std::uint64_t count) {
  return count < 15 ? 1 : 2 + WidthOf(count);
}

// Bytes of references and offsets: the fewest that hold the largest, as
// the common writers use (three bytes too).
unsigned BytesFor(std::uint64_t value) {
  unsigned bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  return bytes;
}

void PutDouble(std::uint8_t marker, double value, std::string* out) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  out->push_back(static_cast<char>(marker));
  PutBigEndian(bits, 8, out);
}

// Checked text (CheckWritableText): ASCII as bytes, anything else as
// UTF-16 units, big-endian.
void PutText(const std::string& text, std::string* out) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    PutMarker(0x5, text.size(), out);
    *out += text;
    return;
  }
  std::string units;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = p[i];
    std::size_t extra = code < 0x80 ? 0 : code < 0xe0 ? 1 : code < 0xf0 ? 2 : 3;
    code &= extra == 0 ? 0x7f : extra == 1 ? 0x1f : extra == 2 ? 0x0f : 0x07;
    for (std::size_t k = 1; k <= extra; ++k) code = code << 6 | (p[i + k] & 0x3f);
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      PutBigEndian(0xd800 | (code >> 10), 2, &units);
      PutBigEndian(0xdc00 | (code & 0x3ff), 2, &units);
    } else {
      PutBigEndian(code, 2, &units);
    }
  }
  PutMarker(0x6, units.size() / 2, out);
  *out += units;
}

class BinaryListWriter {
 public:
  BinaryListWriter(WriterBounds bounds, std::size_t max_bytes, std::string* error)
      : bounds_(bounds),
        max_bytes_(std::min(max_bytes, kMaxDocumentBytes)),
        max_values_(MaxValuesWithin(max_bytes)),
        max_content_(MaxContentWithin(max_bytes)),
        error_(error) {}

  std::optional<std::string> Run(const Value& top) {
    if (!Add(top)) return std::nullopt;
    while (!open_.empty()) {
      Frame& frame = open_.back();
      const Value* child = frame.Next();
      if (child == nullptr) {
        objects_[frame.object].refs = std::move(frame.refs);
        open_.pop_back();
        continue;
      }
      const std::size_t parent = open_.size() - 1;
      // A leaf may be one already written: Add gives its object.
      std::uint64_t found = 0;
      if (!Add(*child, &found)) return std::nullopt;
      open_[parent].refs.push_back(found);
    }
    return Layout();
  }

  // One more place of a value with `bytes` of text or data (a container
  // when `container`, nested in those open): false past a bound.
  bool Count(std::uint64_t bytes, bool container) {
    if (bounds_ == WriterBounds::kNone) return true;
    if (container && open_.size() >= kMaxDepth) {
      return Fail(error_, "containers nested deeper than " + std::to_string(kMaxDepth));
    }
    if (++values_ > max_values_) {
      return Fail(error_, "more than " + std::to_string(max_values_) + " values, keys counted");
    }
    content_ += bytes;
    if (content_ > max_content_) {
      return Fail(error_, "more than " + std::to_string(max_content_) +
                              " bytes of text and data, counted each place they stand");
    }
    return true;
  }

 private:
  // One entry of the object table: a container's kind and references, or
  // a leaf's encoding (in leaves_).
  struct Object {
    std::uint8_t kind = 0;  // 0xA array, 0xD dictionary, 0 leaf
    std::vector<std::uint64_t> refs;
    const std::string* leaf = nullptr;
  };

  // A container being walked: an array's items, or a dictionary's values
  // (its keys are added when it is opened).
  struct Frame {
    explicit Frame(std::uint64_t o) : object(o) {}
    std::uint64_t object;
    const Value::Array* array = nullptr;
    std::size_t next_item = 0;
    Value::Dictionary::const_iterator next_entry, end_entry;
    std::vector<std::uint64_t> refs;

    const Value* Next() {
      if (array != nullptr) return next_item < array->size() ? &(*array)[next_item++] : nullptr;
      if (next_entry == end_entry) return nullptr;
      return &(next_entry++)->second;
    }
  };

  // Adds `value` to the table; *found (when asked) is its object.
  bool Add(const Value& value, std::uint64_t* found = nullptr) {
    const std::uint64_t object = objects_.size();
    if (found != nullptr) *found = object;
    const bool container = value.type() == Type::kArray || value.type() == Type::kDictionary;
    const std::uint64_t bytes = value.AsString() != nullptr ? value.AsString()->size()
                                : value.AsData() != nullptr ? value.AsData()->size()
                                                            : 0;
    if (!Count(bytes, container)) return false;
    if (const auto* array = value.AsArray()) {
      objects_.push_back(Object{0xA, {}, nullptr});
      Frame frame(object);
      frame.array = array;
      frame.refs.reserve(array->size());
      open_.push_back(std::move(frame));
      return true;
    }
    if (const auto* dict = value.AsDictionary()) {
      objects_.push_back(Object{0xD, {}, nullptr});
      Frame frame(object);
      frame.next_entry = dict->begin();
      frame.end_entry = dict->end();
      frame.refs.reserve(dict->size() * 2);
      for (const auto& entry : *dict) {
        if (!Count(entry.first.size(), false) || !CheckWritableText(entry.first, true, error_)) return false;
        std::string key;
        PutText(entry.first, &key);
        frame.refs.push_back(AddLeaf(std::move(key)));
      }
      open_.push_back(std::move(frame));
      return true;
    }
    std::string leaf;
    if (!EncodeLeaf(value, &leaf)) return false;
    const std::uint64_t at = AddLeaf(std::move(leaf));
    if (found != nullptr) *found = at;
    return true;
  }

  bool EncodeLeaf(const Value& value, std::string* out) {
    switch (value.type()) {
      case Type::kInteger:
        PutInteger(*value.AsInteger(), out);
        return true;
      case Type::kReal:
        PutDouble(0x23, *value.AsReal(), out);
        return true;
      case Type::kString:
        if (!CheckWritableText(*value.AsString(), false, error_)) return false;
        PutText(*value.AsString(), out);
        return true;
      case Type::kData:
        PutMarker(0x4, value.AsData()->size(), out);
        out->append(value.AsData()->begin(), value.AsData()->end());
        return true;
      case Type::kBoolean:
        out->push_back(*value.AsBoolean() ? '\x09' : '\x08');
        return true;
      case Type::kDate:
        if (!CheckWritableDate(*value.AsDate(), error_)) return false;
        PutDouble(0x33, value.AsDate()->seconds_since_2001, out);
        return true;
      case Type::kUid: {
        const unsigned width = WidthOf(value.AsUid()->index);
        out->push_back(static_cast<char>(0x80 | (width - 1)));
        PutBigEndian(value.AsUid()->index, width, out);
        return true;
      }
      default:
        return Fail(error_, "unknown value type");
    }
  }

  // The object of a leaf of this encoding: the one written already, or a
  // new one.
  std::uint64_t AddLeaf(std::string encoded) {
    auto it = leaf_objects_.find(encoded);
    if (it != leaf_objects_.end()) return it->second;
    // A deque keeps its strings where they are: the map's keys refer to them.
    leaves_.push_back(std::move(encoded));
    const std::uint64_t object = objects_.size();
    objects_.push_back(Object{0, {}, &leaves_.back()});
    leaf_objects_.emplace(leaves_.back(), object);
    return object;
  }

  std::optional<std::string> Layout() {
    const unsigned ref_width = BytesFor(objects_.size() - 1);
    // The objects' offsets first, so that the list is made at its size.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    std::uint64_t at = 8;
    for (const Object& object : objects_) {
      offsets.push_back(at);
      at += object.leaf != nullptr ? object.leaf->size()
                                   : MarkerSize(object.kind == 0xD ? object.refs.size() / 2 : object.refs.size()) +
                                         object.refs.size() * ref_width;
    }
    const unsigned offset_width = BytesFor(offsets.back());
    const std::uint64_t size = at + objects_.size() * offset_width + 32;
    if (bounds_ == WriterBounds::kReader && size > max_bytes_) {
      Fail(error_, "a list of more than " + std::to_string(max_bytes_) + " bytes");
      return std::nullopt;
    }
    std::string out = "bplist00";
    out.reserve(size);
    for (const Object& object : objects_) {
      if (object.leaf != nullptr) {
        out += *object.leaf;
        continue;
      }
      const std::uint64_t count = object.kind == 0xD ? object.refs.size() / 2 : object.refs.size();
      PutMarker(object.kind, count, &out);
      for (std::uint64_t ref : object.refs) PutBigEndian(ref, ref_width, &out);
    }
    const std::uint64_t table_at = out.size();
    for (std::uint64_t offset : offsets) PutBigEndian(offset, offset_width, &out);
    out.append(6, '\0');
    out.push_back(static_cast<char>(offset_width));
    out.push_back(static_cast<char>(ref_width));
    PutBigEndian(objects_.size(), 8, &out);
    PutBigEndian(0, 8, &out);  // the top object
    PutBigEndian(table_at, 8, &out);
    return out;
  }

  const WriterBounds bounds_;
  const std::size_t max_bytes_;
  const std::size_t max_values_;
  const std::size_t max_content_;
  std::string* error_;
  std::uint64_t values_ = 0;
  std::uint64_t content_ = 0;
  std::vector<Object> objects_;
  std::deque<std::string> leaves_;
  std::map<std::string_view, std::uint64_t> leaf_objects_;
  std::vector<Frame> open_;
};

}  // namespace

std::optional<std::string> WriteBinaryList(const Value& value, std::string* error, WriterBounds bounds,
                                           std::size_t max_bytes) {
  return BinaryListWriter(bounds, max_bytes, error).Run(value);
}

}  // namespace orbion_platform::plist
