#pragma once

// One property-list value: a dictionary, array, integer, real, string, data,
// boolean or date (and a UID, which only the raw form of a keyed archive
// holds). Values compare as trees with ==.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orbion_platform::plist {

enum class Type { kDictionary, kArray, kInteger, kReal, kString, kData, kBoolean, kDate, kUid };

// A point in time as property lists store it: seconds since
// 2001-01-01 00:00:00 UTC. Binary lists keep the seconds as they are (a
// double); XML lists keep whole seconds.
struct Date {
  static constexpr double kUnixSecondsAt2001 = 978307200.0;
  double seconds_since_2001 = 0;

  static Date FromUnixSeconds(double unix_seconds) { return Date{unix_seconds - kUnixSecondsAt2001}; }
  double UnixSeconds() const { return seconds_since_2001 + kUnixSecondsAt2001; }
  bool operator==(const Date&) const = default;
};

// A reference to an entry of a keyed archive's object table (binary lists
// only: XML has no form for it).
struct Uid {
  std::uint64_t index = 0;
  bool operator==(const Uid&) const = default;
};

class Value {
 public:
  using Dictionary = std::map<std::string, Value>;
  using Array = std::vector<Value>;
  using Data = std::vector<std::uint8_t>;

  // An empty dictionary.
  Value() = default;
  // Out of line: g++ 12 warns falsely (maybe-uninitialized) where a
  // variant's move is inlined into its callers.
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
  Value(Dictionary v) : v_(std::move(v)) {}
  Value(Array v) : v_(std::move(v)) {}
  Value(bool v) : v_(v) {}
  Value(int v) : v_(std::int64_t{v}) {}
  Value(long v) : v_(std::int64_t{v}) {}
  Value(long long v) : v_(std::int64_t{v}) {}
  Value(unsigned v) : v_(std::int64_t{v}) {}
  // Sizes and counts; above the signed 64-bit range the bits are kept, as
  // the format's 8-byte integers do.
  Value(unsigned long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(Data v) : v_(std::move(v)) {}
  Value(Date v) : v_(v) {}
  Value(Uid v) : v_(v) {}

  // Data made from the bytes of a string.
  static Value DataOf(std::string_view bytes) { return Value(Data(bytes.begin(), bytes.end())); }

  Type type() const { return static_cast<Type>(v_.index()); }

  // The held value, or nullptr when the value is of another type.
  const Dictionary* AsDictionary() const { return std::get_if<Dictionary>(&v_); }
  Dictionary* AsDictionary() { return std::get_if<Dictionary>(&v_); }
  const Array* AsArray() const { return std::get_if<Array>(&v_); }
  Array* AsArray() { return std::get_if<Array>(&v_); }
  const std::int64_t* AsInteger() const { return std::get_if<std::int64_t>(&v_); }
  const double* AsReal() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const Data* AsData() const { return std::get_if<Data>(&v_); }
  const bool* AsBoolean() const { return std::get_if<bool>(&v_); }
  const Date* AsDate() const { return std::get_if<Date>(&v_); }
  const Uid* AsUid() const { return std::get_if<Uid>(&v_); }

  // The entry under `key` of a dictionary; nullptr when this is not a
  // dictionary or has no such key.
  const Value* Find(const std::string& key) const;

  // Tree comparison: same types and equal contents all the way down.
  bool operator==(const Value&) const = default;

 private:
  // Order matches Type.
  std::variant<Dictionary, Array, std::int64_t, double, std::string, Data, bool, Date, Uid> v_;
};

// Bounds of every reader: containers nested at most kMaxDepth deep, at most
// kMaxNodes values (fewer in a list read under a small bound of bytes:
// plist_io.h) and kMaxContentBytes of text and data in one tree, a shared
// object counted each time it is reached (a small list can name one large
// object many times, and each place gets a copy).
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxNodes = 1u << 20;
constexpr std::size_t kMaxContentBytes = 64u << 20;

// "dictionary", "array", ...: for error texts.
const char* TypeName(Type type);

// A one-line description (JSON-like; data as hex, dates and UIDs tagged),
// whole: for test output and tools.
std::string Describe(const Value& value);
// The same cut to at most `max_bytes` (and the note after it) for logs: a
// value a peer sent may hold far more than a log line should. A cut
// description ends with " ... [left out: N values, M bytes of text and
// data]", the values not begun and the text and data bytes not shown.
// Past the cut the rest of the value is only counted.
std::string Describe(const Value& value, std::size_t max_bytes);
// The same for a dictionary held as it is (a value made of it would copy
// all it holds).
std::string Describe(const Value::Dictionary& dictionary, std::size_t max_bytes);
// What a log line shows of a value.
constexpr std::size_t kLogDescriptionBytes = 4096;
inline std::string DescribeForLog(const Value& value) { return Describe(value, kLogDescriptionBytes); }
inline std::string DescribeForLog(const Value::Dictionary& dictionary) {
  return Describe(dictionary, kLogDescriptionBytes);
}
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace orbion_platform::plist
