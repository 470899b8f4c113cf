/*
 * Holds the out-of-line parts of Value and turns values into text for people to read. Describe
 * passes a tree to a Describer, which appends text until a piece does not fit its bound; from then
 * on the same walk writes nothing more and counts what is missing. Take ends the text with those
 * counts, so it comes after the walk and once for each Describer.
 */
#include "plist_value.h"

#include <cstdio>
#include <limits>
#include <ostream>

namespace orbion_platform::plist {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Value::Value(const Value&) = default;
// noexcept lets a growing std::vector<Value> move its items instead of copying whole trees.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Null both when this is not a dictionary and when the key is absent. The pointer leads into this
// value's own dictionary, so it does not outlive it or the removal of the entry.
const Value* Value::Find(const std::string& key) const {
  const Dictionary* dict = AsDictionary();
  if (dict == nullptr) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::kDictionary: return "dictionary";
    case Type::kArray: return "array";
    case Type::kInteger: return "integer";
    case Type::kReal: return "real";
    case Type::kString: return "string";
    case Type::kData: return "data";
    case Type::kBoolean: return "boolean";
    case Type::kDate: return "date";
    case Type::kUid: return "uid";
  }
  return "unknown";
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes a description up to a bound; past it, counts what is left out.
class Describer {
 public:
  explicit Describer(std::size_t max_bytes) : max_(max_bytes) {}

  // A value not shown at all is counted as left out; one cut inside counts
  // the text and data bytes it did not show.
  void Walk(const Value& v) {
    char buf[64];
    switch (v.type()) {
      case Type::kDictionary:
        return WalkDictionary(*v.AsDictionary());
      case Type::kArray: {
        // Asks for room for the opening bracket alone. If even that does not fit, the array is
        // counted whole instead of being walked.
        if (Full(1)) return Count(v);
        out_ += '[';
        bool first = true;
        for (const Value& item : *v.AsArray()) {
          if (!first) Put(", ");
          first = false;
          // The walk goes on after a cut: each later item then finds Full true and ends up in
          // Count, which keeps the totals right.
          Walk(item);
        }
        Put("]");
        return;
      }
      case Type::kInteger:
        return Scalar(std::to_string(*v.AsInteger()), v);
      case Type::kReal:
        // 17 significant digits are enough to tell any two doubles apart.
        std::snprintf(buf, sizeof(buf), "%.17g", *v.AsReal());
        return Scalar(buf, v);
      case Type::kString:
        if (Full(1)) return Count(v);
        return Quote(*v.AsString());
      case Type::kData: {
        if (Full(1)) return Count(v);
        const Value::Data& data = *v.AsData();
        out_ += '<';
        for (std::size_t i = 0; i < data.size(); ++i) {
          // The two digits of a byte are written together or not at all. If 10 bytes of data are
          // cut at i = 4, 6 are counted as left out.
          if (Full(2)) {
            bytes_left_ += data.size() - i;
            return;
          }
          out_ += kHexDigits[data[i] >> 4];
          out_ += kHexDigits[data[i] & 0xf];
        }
        Put(">");
        return;
      }
      case Type::kBoolean:
        return Scalar(*v.AsBoolean() ? "true" : "false", v);
      case Type::kDate:
        std::snprintf(buf, sizeof(buf), "date(%.6f)", v.AsDate()->seconds_since_2001);
        return Scalar(buf, v);
      case Type::kUid:
        return Scalar("uid(" + std::to_string(v.AsUid()->index) + ")", v);
    }
  }

  void WalkDictionary(const Value::Dictionary& dictionary) {
    if (Full(1)) return CountDictionary(dictionary);
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : dictionary) {
      if (!first) Put(", ");
      first = false;
      // A key with no room for its opening quote is counted along with its value. One cut further
      // on has its rest counted by Quote, and Walk then counts the value.
      if (Full(1)) {
        bytes_left_ += key.size();
        Count(item);
        continue;
      }
      Quote(key);
      Put(": ");
      Walk(item);
    }
    Put("}");
  }

  // The note comes on top of the bound. The array ["abc", 7] with a bound of 4 gives ["ab and then
  // a note of 1 value and 1 byte: the number was left out whole, the string lost its "c".
  std::string Take() {
    if (cut_) {
      out_ += " ... [left out: " + std::to_string(values_left_) + " values, " + std::to_string(bytes_left_) +
              " bytes of text and data]";
    }
    return std::move(out_);
  }

 private:
  // True (and the description cut) when `bytes` more do not fit.
  bool Full(std::size_t bytes) {
    // Once set, cut_ stays set, so a shorter piece that would still fit is not added after a gap.
    // The text before the note is an unbroken beginning of the full description.
    if (!cut_ && out_.size() + bytes > max_) cut_ = true;
    return cut_;
  }
  // Whole pieces only: a piece that does not fit cuts the description.
  void Put(std::string_view piece) {
    if (!Full(piece.size())) out_ += piece;
  }
  void Scalar(std::string_view text, const Value& v) {
    if (Full(text.size())) return Count(v);
    out_ += text;
  }
  // Writes a text whose opening quote fit.
  void Quote(const std::string& s) {
    out_ += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const bool escaped = c == '"' || c == '\\';
      const std::size_t width = escaped ? 2 : c < 0x20 ? 6 : 1;
      // Not inside a UTF-8 sequence: a cut text stays valid UTF-8.
      std::size_t sequence = width;
      // Takes in the continuation bytes that follow, so the two bytes C3 A9 are written both or
      // neither.
      if (c >= 0xC0) {
        sequence = 1;
        while (i + sequence < s.size() && (static_cast<unsigned char>(s[i + sequence]) & 0xC0) == 0x80) ++sequence;
      }
      if (Full(sequence)) {
        // Counts bytes of the text itself, not of its longer escaped form.
        bytes_left_ += s.size() - i;
        return;
      }
      if (escaped) {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20) {
        out_ += "\\u00";
        out_ += kHexDigits[c >> 4];
        out_ += kHexDigits[c & 0xf];
      } else {
        out_.append(s, i, sequence);
        // The loop's own ++i steps over the last byte of the sequence.
        i += sequence - 1;
      }
    }
    Put("\"");
  }
  // A value left out whole.
  void Count(const Value& v) {
    // A container counts as one value besides its items, and keys count as bytes but not as
    // values: {"ab": "cde"} adds 2 values and 5 bytes.
    if (const auto* dict = v.AsDictionary()) return CountDictionary(*dict);
    ++values_left_;
    if (const auto* array = v.AsArray()) {
      for (const Value& item : *array) Count(item);
    } else if (const auto* text = v.AsString()) {
      bytes_left_ += text->size();
    } else if (const auto* data = v.AsData()) {
      bytes_left_ += data->size();
    }
  }

  void CountDictionary(const Value::Dictionary& dictionary) {
    ++values_left_;
    for (const auto& [key, item] : dictionary) {
      bytes_left_ += key.size();
      Count(item);
    }
  }

  const std::size_t max_;
  std::string out_;
  bool cut_ = false;
  std::uint64_t values_left_ = 0, bytes_left_ = 0;
};

}  // namespace

// With the largest size as its bound, the description is not cut.
std::string Describe(const Value& value) { return Describe(value, std::numeric_limits<std::size_t>::max()); }

std::string Describe(const Value& value, std::size_t max_bytes) {
  Describer describer(max_bytes);
  describer.Walk(value);
  return describer.Take();
}

// Describes a bare dictionary without first copying it into a Value.
std::string Describe(const Value::Dictionary& dictionary, std::size_t max_bytes) {
  Describer describer(max_bytes);
  describer.WalkDictionary(dictionary);
  return describer.Take();
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << Describe(value); }

}  // namespace orbion_platform::plist
