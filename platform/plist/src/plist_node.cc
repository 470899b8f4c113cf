/*
 * Turns a Value tree into libplist nodes and back, by recursion in both directions. ToNode checks
 * texts and dates before handing them to libplist and gives null with a reason at the first one
 * refused. FromNode walks the nodes with one NodeReader, whose count covers the whole tree, and
 * holds values and depth to kMaxNodes and kMaxDepth. Nodes built so far are owned by NodePtr until
 * a parent takes them, so stopping halfway frees them.
 */
#include "plist_node.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace orbion_platform::plist {
namespace {

// libplist hands out dictionary keys as malloc'd strings that the caller frees, so delete would be
// wrong for them.
struct CharFree {
  void operator()(char* p) const { std::free(p); }
};

// Keys and strings go to libplist as C strings, which end at the first NUL: "a", NUL, "b" would be
// stored as "a".
bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// libplist converts texts to UTF-16 for binary lists and copies them into
// XML as they are: a text that is not UTF-8 would be written as a list
// that no reader takes. Shortest forms only, no surrogates, at most
// U+10FFFF.
bool IsWellFormedUtf8(const std::string& s) {
  // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass the
  // lead < 0x80 test.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = p[i];
    std::size_t extra = 0;
    std::uint32_t code = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1, code = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2, code = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
      // A continuation byte (0x80 to 0xBF) with no lead before it, or a lead of 0xF8 and up, which
      // UTF-8 does not use.
      return false;
    }
    // The sequence needs extra + 1 bytes. i < n holds here, so the subtraction cannot wrap, and
    // the loop below stays inside the text.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      code = code << 6 | (p[i + k] & 0x3f);
    }
    // `least` catches overlong forms: C0 80 gives code 0, below 0x80. C3 A9 gives 3 << 6 | 0x29 =
    // 0xE9 and passes, while ED A0 80 gives 0xD800, a surrogate, and is refused.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Null means failure with *error set; a caller up the recursion passes it on without adding to the
// reason.
NodePtr ToNodeChecked(const Value& value, std::string* error) {
  switch (value.type()) {
    case Type::kDictionary: {
      NodePtr dict(plist_new_dict());
      for (const auto& [key, item] : *value.AsDictionary()) {
        if (HasNul(key)) {
          SetError(error, "a dictionary key holds a NUL byte");
          return nullptr;
        }
        if (!IsWellFormedUtf8(key)) {
          SetError(error, "a dictionary key is not UTF-8");
          return nullptr;
        }
        NodePtr child = ToNodeChecked(item, error);
        if (!child) return nullptr;
        // The dictionary owns the child from here on, hence release; keeping it in the NodePtr as
        // well would free it twice.
        plist_dict_set_item(dict.get(), key.c_str(), child.release());
      }
      return dict;
    }
    case Type::kArray: {
      NodePtr array(plist_new_array());
      for (const Value& item : *value.AsArray()) {
        NodePtr child = ToNodeChecked(item, error);
        if (!child) return nullptr;
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case Type::kInteger:
      // A negative number goes in as its unsigned 64-bit pattern: -1 becomes 2^64 - 1, and the
      // cast in NodeReader::Read turns it back into -1.
      return NodePtr(plist_new_uint(static_cast<std::uint64_t>(*value.AsInteger())));
    case Type::kReal:
      return NodePtr(plist_new_real(*value.AsReal()));
    case Type::kString:
      if (HasNul(*value.AsString())) {
        SetError(error, "a string holds a NUL byte");
        return nullptr;
      }
      if (!IsWellFormedUtf8(*value.AsString())) {
        SetError(error, "a string is not UTF-8");
        return nullptr;
      }
      return NodePtr(plist_new_string(value.AsString()->c_str()));
    case Type::kData: {
      const Value::Data& data = *value.AsData();
      return NodePtr(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    case Type::kBoolean:
      return NodePtr(plist_new_bool(*value.AsBoolean() ? 1 : 0));
    case Type::kDate: {
      // libplist keeps a date as whole seconds (32-bit) and microseconds.
      double s = value.AsDate()->seconds_since_2001;
      // Floor, not truncation, keeps the fraction from being negative: -1.25 becomes -2 seconds
      // and 750000 microseconds.
      double whole = std::floor(s);
      // NaN would pass both comparisons, so it needs isfinite. The largest 32-bit second is
      // refused too, which leaves room for the carry below.
      if (!std::isfinite(s) || whole < std::numeric_limits<std::int32_t>::min() ||
          whole >= std::numeric_limits<std::int32_t>::max()) {
        SetError(error, "a date is out of range");
        return nullptr;
      }
      auto sec = static_cast<std::int32_t>(whole);
      auto usec = static_cast<std::int32_t>(std::llround((s - whole) * 1e6));
      // Rounding can reach a full second: a fraction of 0.9999999 gives 1000000 microseconds,
      // which becomes one more second and 0.
      if (usec >= 1000000) {
        ++sec;
        usec -= 1000000;
      }
      return NodePtr(plist_new_date(sec, usec));
    }
    case Type::kUid:
      return NodePtr(plist_new_uid(value.AsUid()->index));
  }
  SetError(error, "unknown value type");
  return nullptr;
}

// One object serves one read: count_ runs on through the recursion and is not reset.
class NodeReader {
 public:
  explicit NodeReader(std::string* error) : error_(error) {}

  // `depth` is the number of containers around the node, 0 for the top. Containers alone are
  // checked against it, so a leaf may stand inside the deepest container allowed.
  std::optional<Value> Read(plist_t node, std::size_t depth) {
    if (node == nullptr) return Fail("empty node");
    // Counted before the node is looked at, containers and leaves alike; exactly kMaxNodes values
    // still pass.
    if (++count_ > kMaxNodes) return Fail("more than " + std::to_string(kMaxNodes) + " values");
    switch (plist_get_node_type(node)) {
      case PLIST_DICT: {
        if (depth >= kMaxDepth) return Fail("nested deeper than " + std::to_string(kMaxDepth));
        Value::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // The iterator is malloc'd by libplist and left to the caller; the owner frees it on the
        // early returns too.
        std::unique_ptr<void, void (*)(void*)> it_owner(it, std::free);
        for (;;) {
          char* key = nullptr;
          plist_t item = nullptr;
          plist_dict_next_item(node, it, &key, &item);
          std::unique_ptr<char, CharFree> key_owner(key);
          // A null item marks the end of the dictionary. The key already has its owner by then, so
          // it is freed on this way out as well.
          if (item == nullptr) break;
          auto value = Read(item, depth + 1);
          if (!value) return std::nullopt;
          // If a key comes twice, the later value replaces the earlier one.
          dict.insert_or_assign(key != nullptr ? key : "", std::move(*value));
        }
        return Value(std::move(dict));
      }
      case PLIST_ARRAY: {
        if (depth >= kMaxDepth) return Fail("nested deeper than " + std::to_string(kMaxDepth));
        Value::Array array;
        // Sized once from libplist's count, so that filling a long array does not move its items
        // again and again.
        array.reserve(plist_array_get_size(node));
        // The iterator, not an index: libplist finds the n-th item of a
        // list it read by walking from the first, which made reading an
        // array quadratic in its length.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        std::unique_ptr<void, void (*)(void*)> it_owner(it, std::free);
        for (;;) {
          plist_t item = nullptr;
          plist_array_next_item(node, it, &item);
          if (item == nullptr) break;
          auto value = Read(item, depth + 1);
          if (!value) return std::nullopt;
          array.push_back(std::move(*value));
        }
        return Value(std::move(array));
      }
      case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Undoes the cast made in ToNodeChecked, so negative numbers come back with their sign.
        return Value(static_cast<long>(v));
      }
      case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return Value(v);
      }
      case PLIST_STRING: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        // Built from the length libplist gives, not up to the first NUL. A null pointer gives an
        // empty string.
        return Value(std::string(s != nullptr ? s : "", s != nullptr ? length : 0));
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        const char* d = plist_get_data_ptr(node, &length);
        auto bytes = reinterpret_cast<const std::uint8_t*>(d);
        return Value(d != nullptr ? Value::Data(bytes, bytes + length) : Value::Data());
      }
      case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return Value(v != 0);
      }
      case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The inverse of the split in ToNodeChecked: -2 seconds and 750000 microseconds give
        // -1.25.
        return Value(Date{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
      }
      case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return Value(Uid{v});
      }
      default:
        return Fail("a node of an unsupported type");
    }
  }

 private:
  // Lets Read set the reason and return nothing in one statement.
  std::optional<Value> Fail(std::string text) {
    SetError(error_, std::move(text));
    return std::nullopt;
  }

  std::string* error_;
  std::size_t count_ = 0;
};

}  // namespace

NodePtr ToNode(const Value& value, std::string* error) { return ToNodeChecked(value, error); }

std::optional<Value> FromNode(plist_t node, std::string* error) { return NodeReader(error).Read(node, 0); }

}  // namespace orbion_platform::plist
