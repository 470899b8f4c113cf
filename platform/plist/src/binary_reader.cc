// Reading a binary property list into our tree with our own walker, in
// two passes over the objects reached from the top one. A list of a few
// hundred bytes can reach one object from many places and so stand for a
// tree far past the bounds (each place gets its own copy), so the tree is
// measured before any of it is built: each container once, its size (the
// values and bytes of text and data of its subtree, a shared object
// counted each place it is reached, and its levels) noted by its index;
// cycles, depth and the bounds are refused there, in time linear in the
// distinct objects and references reached. The build then follows the
// same objects, each place its own copy, within the bounds the measure
// proved. Nothing is set up per declared object: the measure's notes are
// of the containers and UTF-16 texts reached, at most one for each value
// the bounds allow, and they are gone before the build. Neither pass
// recurses: open containers are a stack at most kMaxDepth deep.

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_set>
#include <vector>

#include "binary_list.h"
#include "list_readers.h"
#include "plist_fail.h"

namespace orbion_platform::plist {
namespace {

bool IsContainerObject(const BinaryObject& o) { return o.type == 0xA || o.type == 0xC || o.type == 0xD; }
bool IsTextObject(const BinaryObject& o) { return o.type == 0x5 || o.type == 0x6; }

bool Refuse(std::string* error, const std::string& what) { return Fail(error, "binary property list: " + what); }

std::string DeeperThan() { return "nested deeper than " + std::to_string(kMaxDepth); }

// What the tree is measured to hold, or the part of it seen so far.
struct TreeSize {
  std::uint64_t values = 0;
  std::uint64_t bytes = 0;  // of text and data
  std::size_t levels = 0;   // containers from the top down
};

// The first pass: sizes the tree without building any of it, and refuses
// what the build would refuse for its structure or its size (a key that is
// no string too; a key holding a NUL is the build's to find, once the size
// is known to be within the bounds).
class BinaryListMeasure {
 public:
  BinaryListMeasure(const BinaryList& list, std::string* error, const TreeBounds& bounds)
      : list_(list), error_(error), bounds_(bounds) {}

  bool Run() {
    open_.reserve(kMaxDepth);
    if (!Reach(list_.top(), false)) return false;
    while (!open_.empty()) {
      Open& frame = open_.back();
      if (frame.next == BinaryList::RefCount(frame.object)) {
        const TreeSize done = frame.size;
        frame.note->second = Note::Of(done);
        open_.pop_back();
        // Counted in the totals as its parts came.
        if (!open_.empty()) AddToParent(done);
        continue;
      }
      const bool key = frame.object.type == 0xD && frame.next < frame.object.count;
      if (!Reach(list_.Ref(frame.object, frame.next++), key)) return false;
    }
    return true;
  }

 private:
  struct Note;
  using Notes = std::map<std::uint64_t, Note>;

  // A container being measured (its note, open till then), the next of
  // its references to follow and its size so far.
  struct Open {
    Open(Notes::iterator n, const BinaryObject& o) : note(n), object(o) {}
    Notes::iterator note;
    BinaryObject object;
    std::uint64_t next = 0;
    TreeSize size{1, 0, 1};
  };

  // A container measured (or being measured: `open`) or a UTF-16 text
  // sized, by index. Sizes of noted objects are within the bounds, which
  // 32 bits hold; small, as there may be as many notes as values.
  struct Note {
    static_assert(kMaxNodes <= std::numeric_limits<std::uint32_t>::max() &&
                  kMaxContentBytes <= std::numeric_limits<std::uint32_t>::max() &&
                  kMaxDepth <= std::numeric_limits<std::uint16_t>::max());
    static Note Of(const TreeSize& size) {
      return Note{static_cast<std::uint32_t>(size.values), static_cast<std::uint32_t>(size.bytes),
                  static_cast<std::uint16_t>(size.levels), false};
    }
    TreeSize Size() const { return TreeSize{values, bytes, levels}; }
    std::uint32_t values;
    std::uint32_t bytes;
    std::uint16_t levels;
    bool open;
  };

  // Object `index` reached from the open container (or as the top): its
  // size added, or, a container not measured yet, opened.
  bool Reach(std::uint64_t index, bool key) {
    BinaryObject o;
    if (!list_.Object(index, &o, error_)) return false;
    if (!IsContainerObject(o)) {
      if (key && !IsTextObject(o)) return Refuse(error_, "a dictionary key that is not a string");
      return Add(TreeSize{1, LeafBytes(index, o), 0});
    }
    if (key) return Refuse(error_, "a dictionary key that is not a string");
    if (BinaryList::RefCount(o) == 0) {
      if (open_.size() >= kMaxDepth) return Refuse(error_, DeeperThan());
      return Add(TreeSize{1, 0, 1});
    }
    const auto [note, first] = notes_.try_emplace(index, Note{0, 0, 0, true});
    if (!first) {
      if (note->second.open) return Refuse(error_, "an object contains itself");
      if (open_.size() + note->second.levels > kMaxDepth) return Refuse(error_, DeeperThan());
      return Add(note->second.Size());
    }
    if (open_.size() >= kMaxDepth) return Refuse(error_, DeeperThan());
    open_.emplace_back(note, o);
    return Count(TreeSize{1, 0, 0});
  }

  // Bytes of text and data a leaf becomes: UTF-16 as UTF-8 (sized once,
  // as that takes a pass over its text), ASCII its whole count (as the
  // build counts it).
  std::uint64_t LeafBytes(std::uint64_t index, const BinaryObject& o) {
    if (o.type == 0x4 || o.type == 0x5) return o.count;
    if (o.type != 0x6) return 0;
    const auto note = notes_.lower_bound(index);
    if (note != notes_.end() && note->first == index) return note->second.bytes;
    const std::uint64_t bytes = list_.Utf16(o, nullptr);
    // Past the bounds on its own: refused as it is added, not noted.
    if (bytes <= bounds_.content_bytes) notes_.emplace_hint(note, index, Note::Of(TreeSize{1, bytes, 0}));
    return bytes;
  }

  // A finished size reached from the open container (or the top).
  bool Add(const TreeSize& size) {
    if (!open_.empty()) AddToParent(size);
    return Count(size);
  }

  void AddToParent(const TreeSize& size) {
    TreeSize& parent = open_.back().size;
    parent.values += size.values;
    parent.bytes += size.bytes;
    parent.levels = std::max(parent.levels, size.levels + 1);
  }

  // The totals grow with every value met (a container as it opens, a
  // subtree met again all at once), never past what the whole tree holds:
  // once past a bound, the list is.
  bool Count(const TreeSize& size) {
    values_ += size.values;
    bytes_ += size.bytes;
    if (values_ > bounds_.values) return Refuse(error_, "more than " + std::to_string(bounds_.values) + " values");
    if (bytes_ > bounds_.content_bytes) {
      return Refuse(error_, "more than " + std::to_string(bounds_.content_bytes) + " bytes of text and data");
    }
    return true;
  }

  const BinaryList& list_;
  std::string* error_;
  const TreeBounds bounds_;
  std::vector<Open> open_;
  // Ordered by index: indices are the list's choice, and no choice of
  // them makes a lookup slower than the log of the notes.
  Notes notes_;
  std::uint64_t values_ = 0;
  std::uint64_t bytes_ = 0;
};

// The second pass: the tree built, a shared object copied to each place
// it is reached. It counts the bounds again as it builds (the measure has
// proved them: this holds the build to them whatever a miscount there).
class BinaryListReader {
 public:
  BinaryListReader(const BinaryList& list, std::string* error, const TreeBounds& bounds)
      : list_(list), error_(error), bounds_(bounds) {}

  std::optional<Value> Run() {
    // Frames are moved, never copied, as the stack grows.
    open_.reserve(kMaxDepth);
    if (!Visit(list_.top(), false)) return std::nullopt;
    while (!open_.empty()) {
      Frame& frame = open_.back();
      if (frame.next == BinaryList::RefCount(frame.object)) {
        Value done = frame.object.type == 0xD ? Value(std::move(frame.dict)) : Value(std::move(frame.array));
        on_path_.erase(frame.index);
        open_.pop_back();
        Attach(std::move(done));
        continue;
      }
      const bool key = frame.object.type == 0xD && frame.next < frame.object.count;
      const std::uint64_t child = list_.Ref(frame.object, frame.next++);
      if (!Visit(child, key)) return std::nullopt;
    }
    return std::move(root_);
  }

 private:
  // An open array, set (read as an array) or dictionary, and the next of
  // its references to follow (a dictionary's keys come first, then their
  // values in the same order).
  struct Frame {
    Frame(std::uint64_t i, const BinaryObject& o) : index(i), object(o) {}
    std::uint64_t index;
    BinaryObject object;
    std::uint64_t next = 0;
    Value::Array array;
    Value::Dictionary dict;
    std::vector<std::string> keys;
  };

  bool Visit(std::uint64_t index, bool key) {
    BinaryObject o;
    if (!list_.Object(index, &o, error_)) return false;
    if (++values_ > bounds_.values) {
      return Fail(error_, "binary property list: more than " + std::to_string(bounds_.values) + " values");
    }
    if (IsContainerObject(o)) {
      if (key) return Fail(error_, "binary property list: a dictionary key that is not a string");
      if (open_.size() >= kMaxDepth) {
        return Fail(error_, "binary property list: nested deeper than " + std::to_string(kMaxDepth));
      }
      // At most kMaxDepth entries: the open containers.
      if (!on_path_.insert(index).second) return Fail(error_, "binary property list: an object contains itself");
      open_.emplace_back(index, o);
      return true;
    }
    if (key) {
      std::string text;
      if (!KeyText(o, &text)) return false;
      open_.back().keys.push_back(std::move(text));
      return true;
    }
    std::optional<Value> leaf = Leaf(o);
    if (!leaf) return false;
    Attach(std::move(*leaf));
    return true;
  }

  bool Count(std::uint64_t bytes) {
    content_ += bytes;
    if (content_ > bounds_.content_bytes) {
      return Fail(error_, "binary property list: more than " + std::to_string(bounds_.content_bytes) +
                              " bytes of text and data");
    }
    return true;
  }

  // Text counted before it is made: ASCII up to its first NUL (as
  // libplist read it), UTF-16 as UTF-8 (an unpaired surrogate as U+FFFD).
  bool Text(const BinaryObject& o, std::string* out) {
    if (o.type == 0x5) {
      if (!Count(o.count)) return false;
      const std::string_view bytes = list_.Bytes(o);
      out->assign(bytes.substr(0, bytes.find('\0')));
      return true;
    }
    if (!Count(list_.Utf16(o, nullptr))) return false;
    list_.Utf16(o, out);
    return true;
  }

  // Dictionary keys are strings without a NUL character (a key cannot be
  // written back with one). Its length is counted each place it is used.
  bool KeyText(const BinaryObject& o, std::string* out) {
    if (!IsTextObject(o)) return Fail(error_, "binary property list: a dictionary key that is not a string");
    const std::string_view bytes = list_.Bytes(o);
    bool nul = false;
    if (o.type == 0x5) {
      nul = std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
    } else {
      for (std::size_t i = 0; i + 1 < bytes.size() && !nul; i += 2) nul = bytes[i] == '\0' && bytes[i + 1] == '\0';
    }
    if (nul) return Fail(error_, "binary property list: a dictionary key holds a NUL character");
    return Text(o, out);
  }

  std::optional<Value> Leaf(const BinaryObject& o) {
    switch (o.type) {
      case 0x0:
        return Value(o.low == 0x9);
      case 0x1:
        return Value(static_cast<long long>(list_.Integer(o)));
      case 0x2:
        return Value(list_.Real(o));
      case 0x3:
        return Value(Date{list_.Real(o)});
      case 0x4: {
        if (!Count(o.count)) return std::nullopt;
        const std::string_view bytes = list_.Bytes(o);
        return Value(Value::Data(bytes.begin(), bytes.end()));
      }
      case 0x5:
      case 0x6: {
        std::string text;
        if (!Text(o, &text)) return std::nullopt;
        return Value(std::move(text));
      }
      default:  // 0x8: BinaryList::Object admits no other kind
        return Value(Uid{list_.Uid(o)});
    }
  }

  // A finished value goes to the open container (or is the list).
  void Attach(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& parent = open_.back();
    if (parent.object.type != 0xD) {
      parent.array.push_back(std::move(value));
      return;
    }
    // The value of key (next - 1 - count); a key given twice keeps its
    // last value.
    std::string& key = parent.keys[parent.next - 1 - parent.object.count];
    parent.dict.insert_or_assign(std::move(key), std::move(value));
  }

  const BinaryList& list_;
  std::string* error_;
  const TreeBounds bounds_;
  std::vector<Frame> open_;
  std::unordered_set<std::uint64_t> on_path_;
  std::optional<Value> root_;
  std::uint64_t values_ = 0;
  std::uint64_t content_ = 0;
};

}  // namespace

std::optional<Value> ReadBinaryList(std::string_view bytes, std::string* error, const TreeBounds& bounds) {
  auto list = BinaryList::Open(bytes, error);
  if (!list) return std::nullopt;
  if (!BinaryListMeasure(*list, error, bounds).Run()) return std::nullopt;
  return BinaryListReader(*list, error, bounds).Run();
}

}  // namespace orbion_platform::plist
