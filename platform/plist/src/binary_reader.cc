// Reading a binary property list into our tree with our own walker: the
// object graph is followed depth first from the top object, a shared
// object once for each place it is reached (each place gets its own copy
// in the tree), and the walk stops at the first bound passed. Nothing is
// set up per declared object, so the work and the memory follow what the
// bounds allow, whatever the list declares. No recursion: open containers
// are a stack at most kMaxDepth deep.

#include <cstring>
#include <unordered_set>
#include <vector>

#include "binary_list.h"
#include "list_readers.h"
#include "plist_fail.h"

namespace orbion_platform::plist {
namespace {

bool IsContainerObject(const BinaryObject& o) { return o.type == 0xA || o.type == 0xC || o.type == 0xD; }
bool IsTextObject(const BinaryObject& o) { return o.type == 0x5 || o.type == 0x6; }

class BinaryListReader {
 public:
  BinaryListReader(const BinaryList& list, std::string* error) : list_(list), error_(error) {}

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
    if (++values_ > kMaxNodes) {
      return Fail(error_, "binary property list: more than " + std::to_string(kMaxNodes) + " values");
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
    if (content_ > kMaxContentBytes) {
      return Fail(error_, "binary property list: more than " + std::to_string(kMaxContentBytes) +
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
  std::vector<Frame> open_;
  std::unordered_set<std::uint64_t> on_path_;
  std::optional<Value> root_;
  std::uint64_t values_ = 0;
  std::uint64_t content_ = 0;
};

}  // namespace

std::optional<Value> ReadBinaryList(std::string_view bytes, std::string* error) {
  auto list = BinaryList::Open(bytes, error);
  if (!list) return std::nullopt;
  return BinaryListReader(*list, error).Run();
}

}  // namespace orbion_platform::plist
