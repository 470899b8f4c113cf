// Decoding a keyed archive straight from its binary list: the objects the
// root leads to are read where they lie, first measured (each object at
// most twice: its size is noted when it is met again; not for an archive
// of a few KiB whose archived objects are each reached once, as its budget
// bounds what decoding builds), then decoded into
// the only tree that is built. Each step costs a bounded amount (an
// archived object is looked at through at most kMaxObjectFields fields,
// its class through at most kMaxClassNames names, once for each class
// entry), so the measure's work is linear in the archive and the
// decoding's in what it makes, which the archive's budget caps; the memory
// is the decoded tree, the measure's note of each container and UTF-16
// text met more than once (and a bit for each object of the list), and a
// copy of each such text once decoded. The
// notes are found by index through a hash salted for each process: a
// sender who chooses the indexes cannot make them all meet in one bucket.

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "archive_layout.h"
#include "binary_list.h"
#include "keyed_archive.h"
#include "plist_fail.h"

namespace orbion_platform::plist {
namespace {

// Our archives hold two or three fields an object and classes told by
// their first name; more is refused or not looked at.
constexpr std::uint64_t kMaxObjectFields = 16;
constexpr std::uint64_t kMaxClassNames = 16;

enum class ArchivedKind { kDictionary, kArray, kDate, kString, kData, kUnknown };

// Notes kept by index in the list: one array of slots, open addressing
// with linear probing, the index hashed with this process's salt. A note
// is found in a probe or two, and a sender who chooses the indexes cannot
// make them meet in one run of slots (with the index as its own hash, as
// a standard map has it, a few thousand containers at indexes a prime
// apart shared one bucket, walked again at each reference to them).
template <typename T>
class IndexMap {
 public:
  const T* Find(std::uint64_t index) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = Home(index);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].key == 0) return nullptr;
      if (slots_[at].key == index + 1) return &slots_[at].value;
    }
  }
  // `index` must not be noted yet.
  void Add(std::uint64_t index, const T& value) {
    if (4 * (count_ + 1) > 3 * slots_.size()) Grow();
    Place(index + 1, value);
    ++count_;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;  // index + 1; 0: empty
    T value{};
  };

  std::size_t Home(std::uint64_t index) const {
    static const std::uint64_t salt = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    // A multiply-xorshift mix: every bit of the index reaches the slot.
    std::uint64_t x = index ^ salt;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31)) & (slots_.size() - 1);
  }

  void Place(std::uint64_t key, const T& value) {
    std::size_t at = Home(key - 1);
    while (slots_[at].key != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = Slot{key, value};
  }

  void Grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.key != 0) Place(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;  // a power of two, at most three quarters used
  std::size_t count_ = 0;
};

bool IsText(const BinaryObject& o) { return o.type == 0x5 || o.type == 0x6; }
bool IsList(const BinaryObject& o) { return o.type == 0xA || o.type == 0xC; }  // libplist reads a set as an array

// Names of the binary types an archived object cannot be, for error texts.
const char* BinaryTypeName(std::uint8_t type) {
  switch (type) {
    case 0x3: return "date";
    case 0x8: return "uid";
    default: return "array";
  }
}

class ArchiveDecoder {
 public:
  ArchiveDecoder(const BinaryList& list, std::size_t length, std::string* error)
      : list_(list), length_(length), budget_(ArchiveBudgetOf(length)), error_(error) {}

  std::optional<Value> Run() {
    BinaryObject top;
    if (!Load(list_.top(), &top)) return std::nullopt;
    if (top.type != 0xD) return Refuse("not a keyed archive (\"$archiver\")");
    std::array<std::optional<std::uint64_t>, 4> fields;
    if (!Fields(top, {"$archiver", "$version", "$top", "$objects"}, fields.data(), false)) return std::nullopt;
    const auto& [archiver, version, top_dict, objects] = fields;

    BinaryObject o;
    if (!archiver || !Load(*archiver, &o)) return LoadFailed("not a keyed archive (\"$archiver\")");
    if (!IsText(o) || !list_.TextIs(o, kArchiveArchiver)) return Refuse("not a keyed archive (\"$archiver\")");
    if (!version || !Load(*version, &o)) return LoadFailed("unsupported archive version");
    if (o.type != 0x1 || list_.Integer(o) != kArchiveVersion) return Refuse("unsupported archive version");

    std::optional<std::uint64_t> root;
    if (top_dict) {
      if (!Load(*top_dict, &o)) return std::nullopt;
      if (o.type == 0xD && !Fields(o, {"root"}, &root, false)) return std::nullopt;
    }
    if (!root || !Load(*root, &o)) return LoadFailed("the archive has no root");
    if (o.type != 0x8) return Refuse("the archive has no root");

    const char* no_null = "the archive's object table does not start with \"$null\"";
    if (!objects || !Load(*objects, &objects_)) return LoadFailed(no_null);
    if (!IsList(objects_) || objects_.count == 0) return Refuse(no_null);
    if (!Load(list_.Ref(objects_, 0), &o)) return std::nullopt;
    if (!IsText(o) || !list_.TextIs(o, kArchiveNull)) return Refuse(no_null);
    // The whole tree is measured before any of it is built: an object
    // reached from many places is copied to each, so a small archive can
    // stand for an enormous value. An archive of a few KiB whose objects
    // are each reached once is not: its budget holds what Decode builds
    // (Decode counts as it goes, and refuses past the budget as the
    // measure would), and the measure was a third of what decoding one
    // took (a peer's statuses, one at a time). Decoding it stops at the
    // first archived object reached a second time: then the archive is
    // measured as a large one is, and decoded again. Decoding one that
    // refers again and again to a few objects read their fields each time
    // up to the budget, where the measure notes each such object once.
    met_.assign(list_.objects(), false);
    if (length_ <= kArchiveMeasuredPastBytes) {
      reached_once_ = true;
      auto value = Decode(*root, 0);
      reached_once_ = false;
      if (!reached_again_) return value;
      met_.assign(list_.objects(), false);
      decoded_ = Size{};
      on_path_.clear();
    }
    if (!Measure(*root, 0)) return std::nullopt;
    std::vector<bool>().swap(met_);
    return Decode(*root, 0);
  }

 private:
  std::nullopt_t Refuse(std::string text) {
    Fail(error_, std::move(text));
    return std::nullopt;
  }

  // After a Load that may have failed (its reason stands) or found nothing.
  std::nullopt_t LoadFailed(const char* otherwise) {
    if (!load_failed_) Fail(error_, otherwise);
    return std::nullopt;
  }

  bool Load(std::uint64_t index, BinaryObject* out) {
    load_failed_ = !list_.Object(index, out, error_);
    return !load_failed_;
  }

  // Values and bytes of text and data the decoded tree gains; false once
  // past the bounds.
  // (The measure has checked them already: this holds Decode to them
  // whatever a miscount there.)
  bool Count(std::uint64_t values, std::uint64_t bytes) {
    decoded_.values += values;
    decoded_.bytes += bytes;
    return Within(decoded_);
  }

  // The objects under `names` in `dict` (the last entry of a repeated
  // key): out[i] the index of the value under names[i], if any. An
  // archived object (`bounded`) has at most kMaxObjectFields entries.
  template <std::size_t N>
  bool Fields(const BinaryObject& dict, const std::string_view (&names)[N], std::optional<std::uint64_t>* out,
              bool bounded) {
    if (bounded && dict.count > kMaxObjectFields) {
      return Fail(error_, "an archived object with more than " + std::to_string(kMaxObjectFields) + " fields");
    }
    for (std::uint64_t e = 0; e < dict.count; ++e) {
      BinaryObject key;
      if (!Load(list_.Ref(dict, e), &key)) return false;
      if (!IsText(key)) return Fail(error_, "binary property list: a dictionary key that is not a string");
      // An ASCII key (all of ours) is compared where it lies: this runs for
      // every object reached.
      const std::string_view ascii = key.type == 0x5 ? list_.Bytes(key) : std::string_view();
      for (std::size_t i = 0; i < N; ++i) {
        if (key.type == 0x5 ? ascii == names[i] : list_.TextIs(key, names[i])) out[i] = list_.Ref(dict, dict.count + e);
      }
    }
    return true;
  }

  // The measure's note of an object, as kept (within the budget).
  struct Note {
    std::uint32_t values = 0;
    std::uint32_t bytes = 0;
    std::uint32_t levels = 0;
  };

  // What decoding an object yields: values (each place an object is
  // reached counts), bytes of text and data, and the levels of archived
  // containers from it down.
  struct Size {
    std::uint64_t values = 0;
    std::uint64_t bytes = 0;
    std::size_t levels = 0;
  };

  // An archived object's class and the fields decoding reads.
  struct Parts {
    ArchivedKind kind = ArchivedKind::kUnknown;
    std::optional<std::uint64_t> keys, items, time, string, data;
  };

  std::optional<Parts> PartsOf(const BinaryObject& object) {
    std::optional<std::uint64_t> fields[6];
    if (!Fields(object, {"$class", "NS.keys", "NS.objects", "NS.time", "NS.string", "NS.data"}, fields, true)) {
      return std::nullopt;
    }
    const auto kind = KindOf(fields[0]);
    if (!kind) return std::nullopt;
    return Parts{*kind, fields[1], fields[2], fields[3], fields[4], fields[5]};
  }

  // Bytes of text and data of a leaf as decoding makes it.
  std::uint64_t LeafBytes(const BinaryObject& o) const {
    if (o.type == 0x6) return list_.Utf16(o, nullptr);
    return o.type == 0x4 || o.type == 0x5 ? o.count : 0;
  }

  // Sizes what Decode(ref, depth) would build, each container and UTF-16
  // text of the list at most twice; refuses as Decode would for a cycle or
  // depth, and beyond the limits. A reference Decode refuses counts as one
  // value and is left to Decode.
  std::optional<Size> Measure(std::uint64_t ref, std::size_t depth) {
    BinaryObject o;
    if (!Load(ref, &o)) return std::nullopt;
    const std::uint64_t uid = o.type == 0x8 ? list_.Uid(o) : 0;
    if (uid == 0 || uid >= objects_.count) return Size{1, 0, 0};
    const std::uint64_t index = list_.Ref(objects_, uid);
    if (const Note* known = measured_.Find(index)) {
      if (depth + known->levels > kMaxArchiveDepth) {
        return Refuse("nested deeper than " + std::to_string(kMaxArchiveDepth));
      }
      return Size{known->values, known->bytes, known->levels};
    }
    if (!Load(index, &o)) return std::nullopt;
    // Sized again where it is met again, and noted then: objects met once
    // each (most of a large archive) leave no notes. No object is sized
    // more than twice.
    const bool again = met_[index];
    met_[index] = true;
    Size size{1, LeafBytes(o), 0};
    if (o.type == 0xD) {
      if (depth >= kMaxArchiveDepth) return Refuse("nested deeper than " + std::to_string(kMaxArchiveDepth));
      if (OnPath(index)) return Refuse("an object contains itself");
      on_path_.push_back(index);
      const auto parts = PartsOf(o);
      if (!parts) return std::nullopt;
      size.levels = 1;
      BinaryObject wrapped;
      if (parts->kind == ArchivedKind::kString && parts->string && Load(*parts->string, &wrapped) && IsText(wrapped)) {
        size.bytes += LeafBytes(wrapped);
      }
      if (parts->kind == ArchivedKind::kData && parts->data && Load(*parts->data, &wrapped) && wrapped.type == 0x4) {
        size.bytes += wrapped.count;
      }
      BinaryObject lists[2];
      std::size_t count = 0;
      if (parts->kind == ArchivedKind::kDictionary && ListAt(parts->keys, &lists[0]) &&
          ListAt(parts->items, &lists[1]) && lists[0].count == lists[1].count) {
        count = 2;
      } else if (parts->kind == ArchivedKind::kArray && ListAt(parts->items, &lists[0])) {
        count = 1;
      }
      for (std::size_t l = 0; l < count; ++l) {
        for (std::uint64_t i = 0; i < lists[l].count; ++i) {
          auto child = Measure(list_.Ref(lists[l], i), depth + 1);
          if (!child) return std::nullopt;
          size.values += child->values;
          size.bytes += child->bytes;
          size.levels = std::max(size.levels, child->levels + 1);
          if (!Within(size)) return std::nullopt;
        }
      }
      on_path_.pop_back();
    }
    if (!Within(size)) return std::nullopt;
    if (again && (o.type == 0xD || o.type == 0x6)) {
      // Within the budget: each figure fits 32 bits.
      measured_.Add(index, Note{static_cast<std::uint32_t>(size.values), static_cast<std::uint32_t>(size.bytes),
                                static_cast<std::uint32_t>(size.levels)});
    }
    return size;
  }

  bool OnPath(std::uint64_t index) const {
    return std::find(on_path_.begin(), on_path_.end(), index) != on_path_.end();
  }

  bool Within(const Size& size) {
    if (size.values > budget_.values) {
      return Fail(error_, "more than " + std::to_string(budget_.values) + " values" + Whose());
    }
    if (size.bytes > budget_.content_bytes) {
      return Fail(error_, "more than " + std::to_string(budget_.content_bytes) + " bytes of text and data" + Whose());
    }
    return true;
  }

  // Which bound was passed: the absolute one or the archive's own.
  std::string Whose() const {
    return budget_.values < kMaxArchiveValues || budget_.content_bytes < kMaxArchiveContentBytes
               ? " for an archive of " + std::to_string(length_) + " bytes"
               : "";
  }

  // Text as libplist reads it: ASCII up to its first NUL; UTF-16 as UTF-8.
  // A UTF-16 text met more than once (the measure noted it) is converted
  // the first time and copied where it is met again: one text of a million
  // characters behind 32 references was converted 32 times.
  std::optional<Value> Text(const BinaryObject& o, std::uint64_t index) {
    std::string text;
    if (o.type == 0x5) {
      std::string_view bytes = list_.Bytes(o);
      text.assign(bytes.substr(0, bytes.find('\0')));
    } else if (const std::uint32_t* at = converted_at_.Find(index)) {
      text = converted_[*at];
    } else {
      list_.Utf16(o, &text);
      if (measured_.Find(index) != nullptr) {
        converted_at_.Add(index, static_cast<std::uint32_t>(converted_.size()));
        converted_.push_back(text);
      }
    }
    if (!Count(0, text.size())) return std::nullopt;
    return Value(std::move(text));
  }

  // A reference (a UID object at `ref`) decoded, `depth` archived
  // containers down.
  std::optional<Value> Decode(std::uint64_t ref, std::size_t depth) {
    BinaryObject o;
    if (!Load(ref, &o)) return std::nullopt;
    if (o.type != 0x8) return Refuse("a reference is not a UID");
    const std::uint64_t uid = list_.Uid(o);
    if (uid == 0) return Refuse("nil where a value is needed");
    if (uid >= objects_.count) return Refuse("a UID outside the object table");
    const std::uint64_t index = list_.Ref(objects_, uid);
    if (!Count(1, 0) || !Load(index, &o)) return std::nullopt;
    switch (o.type) {
      case 0x0:
        return Value(o.low == 0x9);
      case 0x1:
        return Value(static_cast<long long>(list_.Integer(o)));
      case 0x2:
        return Value(list_.Real(o));
      case 0x4:
        return Data(o);
      case 0x5:
      case 0x6:
        return Text(o, index);
      case 0xD:
        break;
      default:
        return Refuse(std::string("an archived ") + BinaryTypeName(o.type) + " is not an object");
    }
    if (depth >= kMaxArchiveDepth) return Refuse("nested deeper than " + std::to_string(kMaxArchiveDepth));
    if (OnPath(index)) return Refuse("an object contains itself");
    if (reached_once_) {
      // Not an error: Run measures the archive and decodes it again.
      if (met_[index]) {
        reached_again_ = true;
        return std::nullopt;
      }
      met_[index] = true;
    }
    on_path_.push_back(index);
    auto value = DecodeObject(o, index, depth);
    on_path_.pop_back();
    return value;
  }

  std::optional<Value> Data(const BinaryObject& o) {
    if (!Count(0, o.count)) return std::nullopt;
    const std::string_view bytes = list_.Bytes(o);
    return Value(Value::Data(bytes.begin(), bytes.end()));
  }

  // The kind of an object by its class entry: its "$classes" chain (the
  // first kMaxClassNames names), or its "$classname" without a chain.
  // Objects of an archive share a few class entries: each is told once
  // (whatever their number and order, there are no more than the objects
  // that name them).
  std::optional<ArchivedKind> KindOf(const std::optional<std::uint64_t>& class_ref) {
    BinaryObject o;
    if (!class_ref) return ArchivedKind::kUnknown;
    if (!Load(*class_ref, &o)) return std::nullopt;
    if (o.type != 0x8) return ArchivedKind::kUnknown;
    const std::uint64_t uid = list_.Uid(o);
    if (uid == 0 || uid >= objects_.count) return ArchivedKind::kUnknown;
    const std::uint64_t index = list_.Ref(objects_, uid);
    if (const ArchivedKind* told = told_.Find(index)) return *told;
    const auto kind = KindOfEntry(index);
    if (kind) told_.Add(index, *kind);
    return kind;
  }

  std::optional<ArchivedKind> KindOfEntry(std::uint64_t index) {
    BinaryObject entry;
    BinaryObject o;
    if (!Load(index, &entry)) return std::nullopt;
    if (entry.type != 0xD) return ArchivedKind::kUnknown;
    std::optional<std::uint64_t> fields[2];
    if (!Fields(entry, {"$classes", "$classname"}, fields, true)) return std::nullopt;
    BinaryObject chain;
    if (fields[0] && !Load(*fields[0], &chain)) return std::nullopt;
    if (fields[0] && IsList(chain)) {
      for (std::uint64_t i = 0; i < std::min(chain.count, kMaxClassNames); ++i) {
        if (!Load(list_.Ref(chain, i), &o)) return std::nullopt;
        if (auto kind = KindNamed(o)) return kind;
      }
      return ArchivedKind::kUnknown;
    }
    if (!fields[1]) return ArchivedKind::kUnknown;
    if (!Load(*fields[1], &o)) return std::nullopt;
    return KindNamed(o).value_or(ArchivedKind::kUnknown);
  }

  std::optional<ArchivedKind> KindNamed(const BinaryObject& name) const {
    static const std::pair<std::string_view, ArchivedKind> kKinds[] = {
        {"NSDictionary", ArchivedKind::kDictionary}, {"NSMutableDictionary", ArchivedKind::kDictionary},
        {"NSArray", ArchivedKind::kArray},           {"NSMutableArray", ArchivedKind::kArray},
        {"NSDate", ArchivedKind::kDate},             {"NSString", ArchivedKind::kString},
        {"NSMutableString", ArchivedKind::kString},  {"NSData", ArchivedKind::kData},
        {"NSMutableData", ArchivedKind::kData}};
    if (!IsText(name)) return std::nullopt;
    for (const auto& [known, kind] : kKinds) {
      if (list_.TextIs(name, known)) return kind;
    }
    return std::nullopt;
  }

  // The list under an object's field; false when there is none.
  bool ListAt(const std::optional<std::uint64_t>& field, BinaryObject* out) {
    if (!field) return false;
    if (!Load(*field, out)) return false;
    return IsList(*out);
  }

  // The parts of an archived object at `index`: read each time, or, for an
  // object met more than once (the measure noted it), once and kept (at
  // its budget, an archive's references to a few shared objects are a
  // value for every 4 bytes, each read of its fields and class again).
  std::optional<Parts> PartsAt(const BinaryObject& object, std::uint64_t index) {
    if (const Parts* known = parts_.Find(index)) return *known;
    auto parts = PartsOf(object);
    if (parts && measured_.Find(index) != nullptr) parts_.Add(index, *parts);
    return parts;
  }

  std::optional<Value> DecodeObject(const BinaryObject& object, std::uint64_t index, std::size_t depth) {
    const auto parts = PartsAt(object, index);
    if (!parts) return std::nullopt;
    BinaryObject o;
    switch (parts->kind) {
      case ArchivedKind::kDictionary: {
        BinaryObject keys;
        BinaryObject items;
        if (!ListAt(parts->keys, &keys) || !ListAt(parts->items, &items) || keys.count != items.count) {
          return LoadFailed("a dictionary without matching \"NS.keys\" and \"NS.objects\"");
        }
        Value::Dictionary dict;
        for (std::uint64_t i = 0; i < keys.count; ++i) {
          auto key = Decode(list_.Ref(keys, i), depth + 1);
          if (!key) return std::nullopt;
          if (key->AsString() == nullptr) return Refuse("a dictionary key that is not a string");
          auto item = Decode(list_.Ref(items, i), depth + 1);
          if (!item) return std::nullopt;
          dict.insert_or_assign(std::move(*key->AsString()), std::move(*item));
        }
        return Value(std::move(dict));
      }
      case ArchivedKind::kArray: {
        BinaryObject items;
        if (!ListAt(parts->items, &items)) return LoadFailed("an array without \"NS.objects\"");
        Value::Array array;
        // No more room than the bounds leave: the count is the sender's word.
        array.reserve(std::min<std::uint64_t>(items.count, kMaxArchiveValues - decoded_.values));
        for (std::uint64_t i = 0; i < items.count; ++i) {
          auto item = Decode(list_.Ref(items, i), depth + 1);
          if (!item) return std::nullopt;
          array.push_back(std::move(*item));
        }
        return Value(std::move(array));
      }
      case ArchivedKind::kDate:
        if (parts->time && !Load(*parts->time, &o)) return std::nullopt;
        if (parts->time && o.type == 0x2) return Value(Date{list_.Real(o)});
        if (parts->time && o.type == 0x1) return Value(Date{static_cast<double>(list_.Integer(o))});
        return Refuse("a date without \"NS.time\"");
      case ArchivedKind::kString:
        if (parts->string && !Load(*parts->string, &o)) return std::nullopt;
        if (parts->string && IsText(o)) return Text(o, *parts->string);
        return Refuse("a string object without \"NS.string\"");
      case ArchivedKind::kData:
        if (parts->data && !Load(*parts->data, &o)) return std::nullopt;
        if (parts->data && o.type == 0x4) return Data(o);
        return Refuse("a data object without \"NS.data\"");
      case ArchivedKind::kUnknown:
        break;
    }
    return Refuse("an object of an unknown class");
  }

  const BinaryList& list_;
  const std::size_t length_;
  const ArchiveBudget budget_;
  std::string* error_;
  BinaryObject objects_;
  bool load_failed_ = false;
  Size decoded_;
  // The kind of each class entry told, by its index in the list.
  IndexMap<ArchivedKind> told_;
  // The measure's note of each container and UTF-16 text it sized twice,
  // by index in the list (kept while decoding: it tells the texts met
  // again); and the objects it met, by the same index.
  IndexMap<Note> measured_;
  std::vector<bool> met_;
  // Decoding a short archive without a measure: it watches for an archived
  // object reached twice (met_ then holds those reached), and stops there.
  bool reached_once_ = false;
  bool reached_again_ = false;
  // UTF-16 texts met again, as decoded the first time (their place in
  // converted_ by their index in the list).
  IndexMap<std::uint32_t> converted_at_;
  std::vector<std::string> converted_;
  // The parts of each archived object met again, once read.
  IndexMap<Parts> parts_;
  // Archived objects being measured or decoded, from the root down (at
  // most kMaxArchiveDepth), by index in the list.
  std::vector<std::uint64_t> on_path_;
};

}  // namespace

std::optional<Value> DecodeKeyedArchive(std::string_view bytes, std::string* error) {
  // Binary lists only: anything else (XML included) is refused here,
  // before a parser sees it.
  auto list = BinaryList::Open(bytes, error);
  if (!list) return std::nullopt;
  return ArchiveDecoder(*list, bytes.size(), error).Run();
}

ArchiveBudget ArchiveBudgetOf(std::size_t archive_bytes) {
  const std::size_t content = archive_bytes >= kMaxArchiveContentBytes / kArchiveContentPerByte
                                  ? kMaxArchiveContentBytes
                                  : archive_bytes * kArchiveContentPerByte + kArchiveContentAllowance;
  return {std::min(archive_bytes / kArchiveBytesPerValue + kArchiveValueAllowance, kMaxArchiveValues),
          std::min(content, kMaxArchiveContentBytes)};
}

}  // namespace orbion_platform::plist
