#include "plist_value.h"

#include <cstdio>
#include <ostream>

namespace orbion_platform::plist {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

void Quote(const std::string& s, std::string* out) {
  *out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
      *out += buf;
    } else {
      *out += c;
    }
  }
  *out += '"';
}

void DescribeInto(const Value& v, std::string* out) {
  char buf[64];
  switch (v.type()) {
    case Type::kDictionary: {
      *out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.AsDictionary()) {
        if (!first) *out += ", ";
        first = false;
        Quote(key, out);
        *out += ": ";
        DescribeInto(item, out);
      }
      *out += '}';
      return;
    }
    case Type::kArray: {
      *out += '[';
      bool first = true;
      for (const Value& item : *v.AsArray()) {
        if (!first) *out += ", ";
        first = false;
        DescribeInto(item, out);
      }
      *out += ']';
      return;
    }
    case Type::kInteger:
      *out += std::to_string(*v.AsInteger());
      return;
    case Type::kReal:
      std::snprintf(buf, sizeof(buf), "%.17g", *v.AsReal());
      *out += buf;
      return;
    case Type::kString:
      Quote(*v.AsString(), out);
      return;
    case Type::kData:
      *out += "<";
      for (std::uint8_t b : *v.AsData()) {
        std::snprintf(buf, sizeof(buf), "%02x", b);
        *out += buf;
      }
      *out += ">";
      return;
    case Type::kBoolean:
      *out += *v.AsBoolean() ? "true" : "false";
      return;
    case Type::kDate:
      std::snprintf(buf, sizeof(buf), "date(%.6f)", v.AsDate()->seconds_since_2001);
      *out += buf;
      return;
    case Type::kUid:
      *out += "uid(" + std::to_string(v.AsUid()->index) + ")";
      return;
  }
}

}  // namespace

std::string Describe(const Value& value) {
  std::string out;
  DescribeInto(value, &out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << Describe(value); }

}  // namespace orbion_platform::plist
