#include "plist_bounds.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "binary_list.h"
#include "plist_fail.h"
#include "plist_value.h"

namespace orbion_platform::plist {
namespace {

// Walks the object graph depth first as libplist will build it, a shared
// object once for each place it is reached, and stops at the first bound
// passed. Nothing is kept per object: the work is at most the values and
// the bytes of text and data the bounds allow, whatever the list declares.
class BinaryScanner {
 public:
  BinaryScanner(const BinaryList& list, std::string* error) : list_(list), error_(error) {}

  bool Run() {
    if (!Visit(list_.top(), false)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == BinaryList::RefCount(f.object)) {
        on_path_.erase(f.index);
        stack_.pop_back();
        continue;
      }
      const bool key = f.object.type == 0xD && f.next < f.object.count;
      const std::uint64_t child = list_.Ref(f.object, f.next++);
      if (!Visit(child, key)) return false;
    }
    return true;
  }

 private:
  struct Frame {
    std::uint64_t index;
    BinaryObject object;
    std::uint64_t next = 0;
  };

  bool Visit(std::uint64_t index, bool key) {
    BinaryObject o;
    if (!list_.Object(index, &o, error_)) return false;
    if (++values_ > kMaxNodes) {
      return Fail(error_, "binary property list: more than " + std::to_string(kMaxNodes) + " values");
    }
    if (o.type == 0xA || o.type == 0xC || o.type == 0xD) {
      if (key) return Fail(error_, "binary property list: a dictionary key that is not a string");
      if (stack_.size() >= kMaxDepth) {
        return Fail(error_, "binary property list: nested deeper than " + std::to_string(kMaxDepth));
      }
      if (!on_path_.insert(index).second) return Fail(error_, "binary property list: an object contains itself");
      stack_.push_back(Frame{index, o});
      return true;
    }
    // The text or data bytes libplist makes of the leaf: a string of UTF-16
    // units becomes UTF-8 of up to three bytes a unit.
    const bool text = o.type == 0x5 || o.type == 0x6;
    if (text || o.type == 0x4) {
      content_ += o.type == 0x6 ? o.count * 3 : o.count;
      if (content_ > kMaxContentBytes) {
        return Fail(error_, "binary property list: more than " + std::to_string(kMaxContentBytes) +
                                " bytes of text and data");
      }
    }
    if (key) return KeyIsPlainText(o, text);
    return true;
  }

  // libplist aborts (an assertion) on a dictionary key holding a NUL
  // character: keys must be strings without one. Its length was counted
  // above, so checking each place a key is used stays within the bound.
  bool KeyIsPlainText(const BinaryObject& o, bool text) {
    if (!text) return Fail(error_, "binary property list: a dictionary key that is not a string");
    const std::string_view bytes = list_.Bytes(o);
    bool nul = false;
    if (o.type == 0x5) {
      nul = std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
    } else {
      for (std::size_t i = 0; i + 1 < bytes.size() && !nul; i += 2) nul = bytes[i] == '\0' && bytes[i + 1] == '\0';
    }
    if (nul) return Fail(error_, "binary property list: a dictionary key holds a NUL character");
    return true;
  }

  const BinaryList& list_;
  std::string* error_;
  std::vector<Frame> stack_;
  std::unordered_set<std::uint64_t> on_path_;
  std::uint64_t values_ = 0;
  std::uint64_t content_ = 0;
};

}  // namespace

bool CheckBinaryBounds(std::string_view bytes, std::string* error) {
  auto list = BinaryList::Open(bytes, error);
  return list && BinaryScanner(*list, error).Run();
}

}  // namespace orbion_platform::plist
