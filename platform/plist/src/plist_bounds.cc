#include "plist_bounds.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plist_fail.h"
#include "plist_value.h"

namespace orbion_platform::plist {
namespace {

constexpr std::size_t kTrailerBytes = 32;
constexpr std::string_view kBinaryMagic = "bplist00";

// Big-endian unsigned integer of `width` (1..8) bytes at `at`; the caller
// has checked the range.
std::uint64_t ReadBigEndian(std::string_view bytes, std::size_t at, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

struct Container {
  std::size_t refs_at = 0;   // first reference
  std::uint64_t refs = 0;    // number of references (a dictionary has two per entry)
};

class BinaryScanner {
 public:
  BinaryScanner(std::string_view bytes, std::string* error) : bytes_(bytes), error_(error) {}

  bool Run() {
    if (bytes_.size() < kBinaryMagic.size() + kTrailerBytes || bytes_.substr(0, kBinaryMagic.size()) != kBinaryMagic) {
      return Fail(error_, "not a binary property list");
    }
    const std::size_t trailer = bytes_.size() - kTrailerBytes;
    offset_size_ = static_cast<std::uint8_t>(bytes_[trailer + 6]);
    ref_size_ = static_cast<std::uint8_t>(bytes_[trailer + 7]);
    std::uint64_t objects = ReadBigEndian(bytes_, trailer + 8, 8);
    std::uint64_t top = ReadBigEndian(bytes_, trailer + 16, 8);
    table_at_ = ReadBigEndian(bytes_, trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) {
      return Fail(error_, "binary property list: bad integer sizes in the trailer");
    }
    if (objects == 0 || top >= objects || table_at_ < kBinaryMagic.size() || table_at_ > trailer ||
        objects > (trailer - table_at_) / offset_size_) {
      return Fail(error_, "binary property list: object table outside the bytes");
    }
    objects_ = objects;
    return Walk(top);
  }

 private:
  // Where object `index` lies; 0 when its offset points outside the objects.
  std::size_t OffsetOf(std::uint64_t index) const {
    std::uint64_t at = ReadBigEndian(bytes_, table_at_ + index * offset_size_, offset_size_);
    return at >= kBinaryMagic.size() && at < table_at_ ? static_cast<std::size_t>(at) : 0;
  }

  // The size in the marker at `at` (its low four bits, or the integer object
  // that follows when they are all set) and where the contents begin;
  // false when that integer is malformed or runs past the objects.
  bool ReadMarkerSize(std::size_t at, std::uint64_t* size, std::size_t* contents) const {
    *size = static_cast<std::uint8_t>(bytes_[at]) & 0x0F;
    *contents = at + 1;
    if (*size != 0x0F) return true;
    std::size_t pos = at + 1;
    if (pos >= table_at_) return false;
    std::uint8_t int_marker = static_cast<std::uint8_t>(bytes_[pos]);
    unsigned width = 1u << (int_marker & 0x0F);
    if ((int_marker >> 4) != 0x1 || width > 8 || pos + 1 + width > table_at_) return false;
    *size = ReadBigEndian(bytes_, pos + 1, width);
    *contents = pos + 1 + width;
    return true;
  }

  bool SizeAfterMarker(std::size_t at, std::uint64_t* size, std::size_t* contents) {
    return ReadMarkerSize(at, size, contents) || Bad("binary property list: bad object size");
  }

  // Fills *c when object `index` is a container; false when it is not.
  // Sets bad_ when the object's header runs past the object area.
  bool ContainerAt(std::uint64_t index, Container* c) {
    std::size_t at = OffsetOf(index);
    if (at == 0) return Bad("binary property list: object offset outside the bytes");
    std::uint8_t marker = static_cast<std::uint8_t>(bytes_[at]);
    unsigned kind = marker >> 4;
    // 0xA array, 0xB ordered set, 0xC set, 0xD dictionary.
    if (kind < 0xA || kind > 0xD) return false;
    std::uint64_t count = 0;
    std::size_t pos = 0;
    if (!SizeAfterMarker(at, &count, &pos)) return false;
    std::uint64_t refs = kind == 0xD ? count * 2 : count;
    if (count > table_at_ || refs > (table_at_ - pos) / ref_size_) {
      return Bad("binary property list: container runs past its bytes");
    }
    c->refs_at = pos;
    c->refs = refs;
    if (kind == 0xD) {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!KeyIsPlainString(ReadBigEndian(bytes_, pos + i * ref_size_, ref_size_))) return false;
      }
    }
    return true;
  }

  // libplist aborts (an assertion) on a dictionary key holding a NUL
  // character: keys must be strings without one.
  bool KeyIsPlainString(std::uint64_t index) {
    if (index >= objects_) return Bad("binary property list: reference outside the object table");
    std::size_t at = OffsetOf(index);
    if (at == 0) return Bad("binary property list: object offset outside the bytes");
    std::uint8_t marker = static_cast<std::uint8_t>(bytes_[at]);
    unsigned kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) return Bad("binary property list: a dictionary key that is not a string");
    std::uint64_t length = 0;
    std::size_t pos = 0;
    if (!SizeAfterMarker(at, &length, &pos)) return false;
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    if (length > (table_at_ - pos) / unit) return Bad("binary property list: string runs past its bytes");
    for (std::uint64_t i = 0; i < length; ++i) {
      bool nul = unit == 1 ? bytes_[pos + i] == '\0' : (bytes_[pos + 2 * i] == '\0' && bytes_[pos + 2 * i + 1] == '\0');
      if (nul) return Bad("binary property list: a dictionary key holds a NUL character");
    }
    return true;
  }

  // The text or data bytes libplist makes of the leaf at `index`: a
  // string of UTF-16 units becomes UTF-8 of up to three bytes a unit. A
  // malformed length is libplist's to refuse.
  std::uint64_t LeafBytes(std::uint64_t index) const {
    std::size_t at = OffsetOf(index);
    if (at == 0) return 0;
    unsigned kind = static_cast<std::uint8_t>(bytes_[at]) >> 4;
    if (kind != 0x4 && kind != 0x5 && kind != 0x6) return 0;
    std::uint64_t length = 0;
    std::size_t pos = 0;
    if (!ReadMarkerSize(at, &length, &pos)) return 0;
    if (length > kMaxContentBytes) return kMaxContentBytes + 1;
    return kind == 0x6 ? length * 3 : length;
  }

  bool Bad(std::string text) {
    bad_ = true;
    return Fail(error_, std::move(text));
  }

  // Depth-first over the object graph with an explicit stack; each object's
  // depth and tree size is worked out once.
  bool Walk(std::uint64_t top) {
    enum State : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<State> state(objects_, kUnseen);
    std::vector<std::uint32_t> depth(objects_, 0);
    std::vector<std::uint64_t> size(objects_, 0);
    std::vector<std::uint64_t> content(objects_, 0);
    struct Frame {
      std::uint64_t index;
      Container c;
      std::uint64_t next = 0;
    };
    std::vector<Frame> stack;

    auto enter = [&](std::uint64_t index) -> bool {
      Container c;
      if (!ContainerAt(index, &c)) {
        if (bad_) return false;
        state[index] = kDone;
        depth[index] = 0;
        size[index] = 1;
        content[index] = LeafBytes(index);
        return true;
      }
      if (stack.size() >= kMaxDepth) {
        return Fail(error_, "binary property list: nested deeper than " + std::to_string(kMaxDepth));
      }
      state[index] = kOpen;
      depth[index] = 1;
      size[index] = 1;
      stack.push_back(Frame{index, c});
      return true;
    };

    auto fold = [&](std::uint64_t parent, std::uint64_t child) -> bool {
      depth[parent] = std::max(depth[parent], depth[child] + 1);
      size[parent] += size[child];
      content[parent] += content[child];
      if (depth[parent] > kMaxDepth) {
        return Fail(error_, "binary property list: nested deeper than " + std::to_string(kMaxDepth));
      }
      if (size[parent] > kMaxNodes) {
        return Fail(error_, "binary property list: more than " + std::to_string(kMaxNodes) + " values");
      }
      if (content[parent] > kMaxContentBytes) {
        return Fail(error_, "binary property list: more than " + std::to_string(kMaxContentBytes) +
                                " bytes of text and data");
      }
      return true;
    };

    if (!enter(top)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.c.refs) {
        state[f.index] = kDone;
        std::uint64_t done = f.index;
        stack.pop_back();
        if (!stack.empty() && !fold(stack.back().index, done)) return false;
        continue;
      }
      std::uint64_t child = ReadBigEndian(bytes_, f.c.refs_at + f.next * ref_size_, ref_size_);
      ++f.next;
      if (child >= objects_) return Fail(error_, "binary property list: reference outside the object table");
      std::uint64_t parent = f.index;
      if (state[child] == kOpen) return Fail(error_, "binary property list: an object contains itself");
      if (state[child] == kUnseen && !enter(child)) return false;
      // A leaf or an object met before is complete: fold it into its parent.
      if (state[child] == kDone && !fold(parent, child)) return false;
    }
    return true;
  }

  std::string_view bytes_;
  std::string* error_;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
  std::uint64_t objects_ = 0;
  std::size_t table_at_ = 0;
  bool bad_ = false;
};

bool StartsWith(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.substr(at, prefix.size()) == prefix;
}

bool IsNameEnd(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool CheckBinaryBounds(std::string_view bytes, std::string* error) { return BinaryScanner(bytes, error).Run(); }

bool CheckXmlBounds(std::string_view bytes, std::string* error) {
  // XML holds no NUL character; libplist would cut names at one.
  if (bytes.find('\0') != std::string_view::npos) return Fail(error, "XML property list: a NUL byte");
  std::size_t depth = 0;
  std::size_t values = 0;
  std::size_t at = 0;
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    // Markup that holds no elements: skip to its end.
    std::string_view closer;
    if (StartsWith(bytes, at, "<!--")) {
      closer = "-->";
    } else if (StartsWith(bytes, at, "<![CDATA[")) {
      closer = "]]>";
    } else if (StartsWith(bytes, at, "<?")) {
      closer = "?>";
    } else if (StartsWith(bytes, at, "<!")) {
      closer = ">";
    }
    if (!closer.empty()) {
      std::size_t end = bytes.find(closer, at);
      if (end == std::string_view::npos) return true;  // unterminated: libplist refuses it
      at = end + closer.size();
      continue;
    }
    bool closing = StartsWith(bytes, at, "</");
    std::size_t name_at = at + (closing ? 2 : 1);
    std::size_t name_end = name_at;
    while (name_end < bytes.size() && !IsNameEnd(bytes[name_end])) ++name_end;
    std::string_view name = bytes.substr(name_at, name_end - name_at);
    std::size_t tag_end = bytes.find('>', name_end);
    if (tag_end == std::string_view::npos) return true;
    bool empty_element = tag_end > at && bytes[tag_end - 1] == '/';
    bool container = name == "array" || name == "dict";
    if (closing) {
      if (container && depth > 0) --depth;
    } else {
      if (name != "key" && name != "plist" && ++values > kMaxNodes) {
        return Fail(error, "XML property list: more than " + std::to_string(kMaxNodes) + " values");
      }
      if (container && !empty_element && ++depth > kMaxDepth) {
        return Fail(error, "XML property list: nested deeper than " + std::to_string(kMaxDepth));
      }
    }
    at = tag_end + 1;
  }
  return true;
}

}  // namespace orbion_platform::plist
