/*
 * Checks a binary property list's trailer, then locates and decodes single objects straight from
 * the bytes. Open proves that the offset table fits before the trailer, and Object relies on that
 * to look up an offset, read the marker and prove that the contents end before the table. The leaf
 * readers check no bounds of their own, so they must be given a BinaryObject that Object filled
 * in, of the kind they read.
 */
#include "binary_list.h"

#include <cstring>

#include "plist_fail.h"

namespace orbion_platform::plist {
namespace {

constexpr std::size_t kListTrailerBytes = 32;
constexpr std::string_view kListMagic = "bplist00";

// The bytes of contents after a marker of `type` and `low` bits whose size
// is `count`; false for a marker libplist does not read.
bool ContentsBytes(std::uint8_t type, std::uint8_t low, std::uint64_t count, unsigned ref_size,
                   std::uint64_t* bytes) {
  switch (type) {
    case 0x0:
      *bytes = 0;
      return low == 0x8 || low == 0x9;
    case 0x1:
      *bytes = std::uint64_t{1} << low;
      return low <= 4;
    case 0x2:
      *bytes = std::uint64_t{1} << low;
      return low == 2 || low == 3;
    case 0x3:
      *bytes = 8;
      return low == 3;
    case 0x8:
      *bytes = std::uint64_t{low} + 1;
      return low <= 7;
    case 0x4:
    case 0x5:
      *bytes = count;
      return true;
    case 0x6:
      // Doubling a larger count would wrap to a small size and pass the bounds check in Object.
      if (count > UINT64_MAX / 2) return false;
      *bytes = count * 2;
      return true;
    case 0xA:
    case 0xC:
    case 0xD: {
      const std::uint64_t refs = type == 0xD ? count * 2 : count;
      // refs may already have wrapped for a dictionary, so its count is tested before refs is
      // trusted; the division then keeps refs * ref_size from wrapping.
      if ((type == 0xD && count > UINT64_MAX / 2) || refs > UINT64_MAX / ref_size) return false;
      *bytes = refs * ref_size;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::optional<BinaryList> BinaryList::Open(std::string_view bytes, std::string* error) {
  if (bytes.size() < kListMagic.size() + kListTrailerBytes || bytes.substr(0, kListMagic.size()) != kListMagic) {
    Fail(error, "not a binary property list");
    return std::nullopt;
  }
  const std::size_t trailer = bytes.size() - kListTrailerBytes;
  // Only ReadUnsigned is used on this one, and it needs nothing but the bytes, so the other fields
  // can stay 0 until the trailer is read.
  BinaryList probe(bytes, 0, 0, 0, 0, 0);
  const unsigned offset_size = static_cast<std::uint8_t>(bytes[trailer + 6]);
  const unsigned ref_size = static_cast<std::uint8_t>(bytes[trailer + 7]);
  const std::uint64_t objects = probe.ReadUnsigned(trailer + 8, 8);
  const std::uint64_t top = probe.ReadUnsigned(trailer + 16, 8);
  const std::uint64_t table_at = probe.ReadUnsigned(trailer + 24, 8);
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8) {
    Fail(error, "binary property list: bad integer sizes in the trailer");
    return std::nullopt;
  }
  // The order matters: table_at is known to be no greater than trailer before the subtraction, and
  // offset_size is known not to be 0. Dividing avoids the overflow that objects * offset_size
  // could have: 10 bytes of table with 2-byte offsets allow at most 5 objects.
  if (objects == 0 || top >= objects || table_at < kListMagic.size() || table_at > trailer ||
      objects > (trailer - table_at) / offset_size) {
    Fail(error, "binary property list: object table outside the bytes");
    return std::nullopt;
  }
  return BinaryList(bytes, offset_size, ref_size, objects, top, static_cast<std::size_t>(table_at));
}

bool BinaryList::Object(std::uint64_t index, BinaryObject* out, std::string* error) const {
  if (index >= objects_) return Fail(error, "binary property list: reference outside the object table");
  // Open made sure that the table has room for objects_ entries, so an index below that reads
  // inside it.
  const std::uint64_t at = ReadUnsigned(table_at_ + index * offset_size_, offset_size_);
  if (at < kListMagic.size() || at >= table_at_) {
    return Fail(error, "binary property list: object offset outside the bytes");
  }
  const auto marker = static_cast<std::uint8_t>(bytes_[at]);
  BinaryObject o;
  o.type = marker >> 4;
  o.low = marker & 0x0F;
  o.count = o.low;
  o.at = at + 1;
  // Below 0x4 the low bits give a width or a value, and for a UID its width less one, so 0x0F
  // announces a separate count only for the other types.
  const bool counted = o.type >= 0x4 && o.type != 0x8;
  if (counted && o.low == 0x0F) {
    // The count follows as an integer object of 1 to 8 bytes.
    if (o.at >= table_at_) return Fail(error, "binary property list: bad object size");
    const auto int_marker = static_cast<std::uint8_t>(bytes_[o.at]);
    // Bytes 0x5F 0x10 0x14 are text with a one-byte count: width is 1, the count 20, and the
    // contents begin three bytes after the marker.
    const unsigned width = 1u << (int_marker & 0x0F);
    if ((int_marker >> 4) != 0x1 || width > 8 || table_at_ - o.at - 1 < width) {
      return Fail(error, "binary property list: bad object size");
    }
    o.count = ReadUnsigned(o.at + 1, width);
    o.at += 1 + width;
  }
  std::uint64_t contents = 0;
  if (!ContentsBytes(o.type, o.low, o.count, ref_size_, &contents)) {
    return Fail(error, "binary property list: an object of an unknown kind");
  }
  // o.at is at most table_at_ here, so the subtraction cannot wrap. *out is written only once
  // everything has passed.
  if (contents > table_at_ - o.at) return Fail(error, "binary property list: an object runs past its bytes");
  *out = o;
  return true;
}

std::int64_t BinaryList::Integer(const BinaryObject& object) const {
  const unsigned width = 1u << object.low;
  // 16 bytes: libplist keeps the low 8.
  return static_cast<std::int64_t>(width == 16 ? ReadUnsigned(object.at + 8, 8) : ReadUnsigned(object.at, width));
}

double BinaryList::Real(const BinaryObject& object) const {
  if (object.low == 2) {
    const auto bits = static_cast<std::uint32_t>(ReadUnsigned(object.at, 4));
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Dates come here too, as Object accepts them only with low bits of 3.
  const std::uint64_t bits = ReadUnsigned(object.at, 8);
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::uint64_t BinaryList::Uid(const BinaryObject& object) const { return ReadUnsigned(object.at, object.low + 1u); }

std::size_t BinaryList::Utf16(const BinaryObject& object, std::string* out) const {
  const auto* units = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + object.at;
  const std::uint64_t count = object.count;
  auto unit = [units](std::uint64_t i) { return std::uint32_t{units[2 * i]} << 8 | units[2 * i + 1]; };
  // The code point at unit i, and how many units it takes.
  auto code_at = [&](std::uint64_t i, std::uint64_t* taken) {
    std::uint32_t code = unit(i);
    *taken = 1;
    if (code >= 0xD800 && code <= 0xDFFF) {
      // A high surrogate in the last unit has no partner to read; 0 stands in and fails the range
      // test below.
      const std::uint32_t low = i + 1 < count ? unit(i + 1) : 0;
      if (code <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        // Units 0xD83D 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        *taken = 2;
      } else {
        // Only one unit is taken, so whatever follows the unpaired surrogate is decoded on its
        // own.
        code = 0xFFFD;
      }
    }
    return code;
  };
  // Two passes, the first for the length: the text is held at its size.
  // Units below 0x80 (most text) take the short way in both.
  std::size_t length = 0;
  for (std::uint64_t i = 0; i < count;) {
    if (unit(i) < 0x80) {
      ++length;
      ++i;
      continue;
    }
    std::uint64_t taken = 0;
    const std::uint32_t code = code_at(i, &taken);
    length += code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    i += taken;
  }
  if (out == nullptr) return length;
  // The second pass writes through a raw pointer, so it must choose the same sequence lengths as
  // the first or it would run off the end of the string.
  out->assign(length, '\0');
  char* p = out->data();
  for (std::uint64_t i = 0; i < count;) {
    const std::uint32_t first = unit(i);
    if (first < 0x80) {
      *p++ = static_cast<char>(first);
      ++i;
      continue;
    }
    std::uint64_t taken = 0;
    const std::uint32_t code = code_at(i, &taken);
    // U+00E9 takes 2 bytes: 0xF00 >> 2 is 0x3C0, joined with 0xE9 >> 6 = 3 and cut to a byte it is
    // 0xC3, and the low six bits make 0xA9.
    const std::size_t bytes = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    // Lead byte: as many high bits set as the sequence has bytes.
    p[0] = static_cast<char>((0xF00u >> bytes) | (code >> (6 * (bytes - 1))));
    for (std::size_t k = 1; k < bytes; ++k) p[k] = static_cast<char>(0x80 | ((code >> (6 * (bytes - 1 - k))) & 0x3F));
    p += bytes;
    i += taken;
  }
  return length;
}

bool BinaryList::TextIs(const BinaryObject& object, std::string_view ascii) const {
  // Count is in bytes for ASCII and in units for UTF-16, so either way it equals the number of
  // characters when the text matches.
  if (object.count != ascii.size()) return false;
  if (object.type == 0x5) return Bytes(object) == ascii;
  if (object.type != 0x6) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    // Both bytes of the unit are compared, so 0x0141 does not match 'A' (0x41).
    if (ReadUnsigned(object.at + 2 * i, 2) != static_cast<std::uint8_t>(ascii[i])) return false;
  }
  return true;
}

}  // namespace orbion_platform::plist
