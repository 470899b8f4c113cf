#pragma once

// A binary property list ("bplist00") read where it lies: the trailer is
// checked once, then objects are found by index and their contents read
// without building anything. Nothing is set up per declared object, so
// the cost of a list is what its reader follows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbion_platform::plist {

// One object's marker, checked: its type (the marker's high four bits),
// its count and where its contents begin. The contents lie before the
// offset table.
struct BinaryObject {
  // 0x0 boolean (low bits 8 false, 9 true), 0x1 integer, 0x2 real,
  // 0x3 date, 0x4 data, 0x5 ASCII text, 0x6 UTF-16 text, 0x8 UID,
  // 0xA array, 0xC set (read as an array), 0xD dictionary.
  std::uint8_t type = 0;
  std::uint8_t low = 0;     // the marker's low four bits
  std::uint64_t count = 0;  // bytes, UTF-16 units, items or entries
  std::size_t at = 0;       // where the contents begin
};

class BinaryList {
 public:
  // The list in `bytes` (which must outlive it), when its header and
  // trailer hold: integer sizes of 1 to 8 bytes, an offset table and top
  // object within the bytes. Otherwise nullopt, the reason in *error.
  static std::optional<BinaryList> Open(std::string_view bytes, std::string* error);

  std::uint64_t top() const { return top_; }
  std::uint64_t objects() const { return objects_; }

  // Object `index`; false (reason in *error) when the index or its offset
  // is out of range, its marker is not one libplist reads (a boolean,
  // integer of 1 to 16 bytes, real of 4 or 8, date, data, text, UID of 1 to
  // 8 bytes, array, set or dictionary), or its contents run into the
  // offset table.
  bool Object(std::uint64_t index, BinaryObject* out, std::string* error) const;

  // Containers (array, set, dictionary): reference `i` of an array's
  // items, or of a dictionary's keys (i < count) then values (count + i).
  std::uint64_t Ref(const BinaryObject& container, std::uint64_t i) const {
    return ReadUnsigned(container.at + i * ref_size_, ref_size_);
  }
  // Entries of references a container holds (a dictionary two per entry).
  static std::uint64_t RefCount(const BinaryObject& container) {
    return container.type == 0xD ? container.count * 2 : container.count;
  }

  // Leaves, read as libplist reads them.
  // Integer: 1, 2 or 4 bytes unsigned, 8 bytes signed, 16 bytes the low 8.
  std::int64_t Integer(const BinaryObject& object) const;
  // Real: 4 or 8 bytes; a date is a real too.
  double Real(const BinaryObject& object) const;
  // UID: 1 to 8 bytes.
  std::uint64_t Uid(const BinaryObject& object) const;
  // The contents of data or text (UTF-16: two bytes a unit).
  std::string_view Bytes(const BinaryObject& object) const {
    return bytes_.substr(object.at, object.type == 0x6 ? object.count * 2 : object.count);
  }
  // UTF-16 text as UTF-8, an unpaired surrogate as U+FFFD (so the text
  // takes at least a byte for each unit it is read from): its length, and
  // the text in *out when asked for.
  std::size_t Utf16(const BinaryObject& object, std::string* out) const;
  // True when text (ASCII or UTF-16) is exactly `ascii`.
  bool TextIs(const BinaryObject& object, std::string_view ascii) const;

 private:
  BinaryList(std::string_view bytes, unsigned offset_size, unsigned ref_size, std::uint64_t objects,
             std::uint64_t top, std::size_t table_at)
      : bytes_(bytes), offset_size_(offset_size), ref_size_(ref_size), objects_(objects), top_(top),
        table_at_(table_at) {}

  // Read for every reference followed: inline, one and two bytes (the
  // widths of most lists) without a loop.
  std::uint64_t ReadUnsigned(std::size_t at, unsigned width) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + at;
    if (width == 1) return p[0];
    if (width == 2) return std::uint64_t{p[0]} << 8 | p[1];
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
  }

  std::string_view bytes_;
  unsigned offset_size_;
  unsigned ref_size_;
  std::uint64_t objects_;
  std::uint64_t top_;
  std::size_t table_at_;  // the offset table: the objects end here
};

}  // namespace orbion_platform::plist
