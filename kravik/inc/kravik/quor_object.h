#pragma once

// Wire structs: each struct type lists its fields in a static table (tag,
// required, name, type code, element descriptor, and how to pack and unpack
// the member). The generic base packs the fields in ascending tag order with
// the tagged encoding and unpacks them in the same order.
//
// The struct boundary catches the encoding's exception: toData() and
// fromData() give nothing on a failure and log it.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kravik/quor_stream.h"

namespace kravik {

class KRVQuorObject {
 public:
  virtual ~KRVQuorObject() = default;

  // The type name on the wire ("qsv.AppInfo"); empty for the bases.
  virtual std::string quorType() const { return std::string(); }
  // The struct's fields, without a surrounding struct begin and end.
  virtual void pack(KRVQuorOutputStreamV2& writer) const;
  virtual void unpack(KRVQuorInputStreamV2& reader);

  // Nothing when encoding fails.
  std::optional<KRVData> toData() const;
  // Fills this instance; false for empty bytes or a decoding failure.
  bool fromData(const KRVData& bytes);
  bool fromData(std::shared_ptr<const KRVData> bytes);

  // Debug text: one line per wire field, nested structs indented.
  virtual std::string description() const;

  // The archive of a struct: its declared type name, then its bytes.
  std::optional<KRVData> archive() const;
  // Reads an archive made by archive() of the same declared type. The
  // archive taken whole is let go once its payload is out, before that is
  // decoded: a stored file is held at most twice over while it is read.
  bool unarchive(const KRVData& archived);
  bool unarchive(KRVData&& archived);

  // One line per wire field at `depth` levels of indentation.
  virtual void describeFields(std::string& out, int depth) const;
};

// Reads the declared type name out of an archive made by archive().
std::optional<std::string> QuorArchivedType(const KRVData& archived);

// Logs a caught encoding failure the way the struct boundary does.
void LogQuorFailure(const char* operation, const std::exception& error, bool with_detail);

template <class T>
struct QuorCodec;

template <class T>
struct IsQuorStruct : std::is_base_of<KRVQuorObject, T> {};

// ---- codecs by member type ----

// Integers and booleans: always written; read values must fit the field.
template <class T>
  requires(std::is_integral_v<T>)
struct QuorCodec<T> {
  static void write(KRVQuorOutputStreamV2& w, const T& v, unsigned tag, bool) { w.writeInt(static_cast<int64_t>(v), tag); }
  static bool read(KRVQuorInputStreamV2& r, T& out, unsigned tag, bool required) {
    std::optional<KRVNumber> n = r.readNumber(tag, required);
    if (!n) return false;
    int64_t v;
    if (n->isInteger()) {
      v = std::get<int64_t>(n->value);
    } else {
      double d = n->value.index() == 1 ? std::get<float>(n->value) : std::get<double>(n->value);
      if (!(d >= -9.2e18 && d <= 9.2e18) || static_cast<double>(static_cast<int64_t>(d)) != d) {
        throw DribSerializableException("QuorCodec::read", __LINE__, "value fits the field");
      }
      v = static_cast<int64_t>(d);
    }
    // A value the field cannot hold is a damaged struct, not a silently
    // truncated one (a result of 256 must not read as 0).
    bool fits = std::is_same_v<T, bool> ? (v == 0 || v == 1)
                                        : (v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                                           (std::is_unsigned_v<T> && sizeof(T) == 8
                                                ? v >= 0
                                                : v <= static_cast<int64_t>(std::numeric_limits<T>::max())));
    if (!fits) throw DribSerializableException("QuorCodec::read", __LINE__, "value fits the field");
    out = static_cast<T>(v);
    return true;
  }
};

template <class T>
  requires(std::is_floating_point_v<T>)
struct QuorCodec<T> {
  static void write(KRVQuorOutputStreamV2& w, const T& v, unsigned tag, bool) {
    if constexpr (std::is_same_v<T, float>) w.writeFloat(v, tag);
    else w.writeDouble(static_cast<double>(v), tag);
  }
  static bool read(KRVQuorInputStreamV2& r, T& out, unsigned tag, bool required) {
    std::optional<KRVNumber> n = r.readNumber(tag, required);
    if (!n) return false;
    std::visit([&](auto v) { out = static_cast<T>(v); }, n->value);
    return true;
  }
};

template <>
struct QuorCodec<std::string> {
  static void write(KRVQuorOutputStreamV2& w, const std::string& v, unsigned tag, bool) { w.writeString(v, tag); }
  static bool read(KRVQuorInputStreamV2& r, std::string& out, unsigned tag, bool required) {
    std::optional<std::string> s = r.readString(tag, required);
    if (!s) return false;
    out = std::move(*s);
    return true;
  }
};

template <>
struct QuorCodec<KRVData> {
  static void write(KRVQuorOutputStreamV2& w, const KRVData& v, unsigned tag, bool) { w.writeData(v, tag); }
  static bool read(KRVQuorInputStreamV2& r, KRVData& out, unsigned tag, bool required) {
    std::optional<KRVData> d = r.readData(tag, required);
    if (!d) return false;
    out = std::move(*d);
    return true;
  }
};

template <class S>
  requires(IsQuorStruct<S>::value)
struct QuorCodec<S> {
  static void write(KRVQuorOutputStreamV2& w, const S& v, unsigned tag, bool) { w.writeObject(v, tag); }
  static bool read(KRVQuorInputStreamV2& r, S& out, unsigned tag, bool required) {
    S fresh;
    if (!r.readObject(tag, required, fresh)) return false;
    out = std::move(fresh);
    return true;
  }
};

template <class E>
struct QuorCodec<std::vector<E>> {
  static void write(KRVQuorOutputStreamV2& w, const std::vector<E>& v, unsigned tag, bool) {
    w.writeListHead(v.size(), tag);
    for (const E& e : v) QuorCodec<E>::write(w, e, 0, true);
  }
  static bool read(KRVQuorInputStreamV2& r, std::vector<E>& out, unsigned tag, bool required) {
    int64_t count = 0;
    if (!r.readListHead(tag, required, count)) return false;
    KRVQuorInputStreamV2::Nest nest(r);
    std::vector<E> list;  // grows with what is read, never from the count
    for (int64_t i = 0; i < count; ++i) {
      E e{};
      QuorCodec<E>::read(r, e, 0, true);
      list.push_back(std::move(e));
    }
    out = std::move(list);
    return true;
  }
};

template <class V>
struct QuorCodec<std::map<std::string, V>> {
  static void write(KRVQuorOutputStreamV2& w, const std::map<std::string, V>& v, unsigned tag, bool) {
    w.writeMapHead(v.size(), tag);
    for (const auto& [key, value] : v) {
      w.writeString(key, 0);
      QuorCodec<V>::write(w, value, 1, true);
    }
  }
  static bool read(KRVQuorInputStreamV2& r, std::map<std::string, V>& out, unsigned tag, bool required) {
    int64_t count = 0;
    if (!r.readMapHead(tag, required, count)) return false;
    KRVQuorInputStreamV2::Nest nest(r);
    std::map<std::string, V> map;
    for (int64_t i = 0; i < count; ++i) {
      std::string key;
      QuorCodec<std::string>::read(r, key, 0, true);
      V value{};
      QuorCodec<V>::read(r, value, 1, true);
      map.insert_or_assign(std::move(key), std::move(value));  // a later equal key wins
    }
    out = std::move(map);
    return true;
  }
};

// "none" defaults: absent values are omitted (or fail when required).
template <class T>
struct QuorCodec<std::optional<T>> {
  static void write(KRVQuorOutputStreamV2& w, const std::optional<T>& v, unsigned tag, bool required) {
    if (v) {
      QuorCodec<T>::write(w, *v, tag, required);
    } else if (required) {
      throw DribSerializableException("KRVQuorObjectV2::pack", __LINE__, "required value present");
    }
  }
  static bool read(KRVQuorInputStreamV2& r, std::optional<T>& out, unsigned tag, bool required) {
    T value{};
    if (!QuorCodec<T>::read(r, value, tag, required)) return false;
    out = std::move(value);
    return true;
  }
};

// ---- field tables ----

template <class C>
struct KRVQUORPropertyInfo {
  unsigned tag;
  bool required;
  const char* name;  // the field name, as in the schema
  const char* type;  // type code: "c", "i", "q", "d", "f", "B" or "@\"<type>\""
  const char* ext;   // element descriptor of a container ("M09ONSStringONSString"), or ""
  void (*pack)(const C&, KRVQuorOutputStreamV2&, unsigned tag, bool required);
  bool (*unpack)(C&, KRVQuorInputStreamV2&, unsigned tag, bool required);
  void (*describe)(const C&, std::string& out, int depth);
};

template <class>
struct QuorMemberTraits;
template <class C, class T>
struct QuorMemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};

void QuorDescribeValue(std::string& out, const std::string& v, int depth);
void QuorDescribeValue(std::string& out, const KRVData& v, int depth);
void QuorDescribeValue(std::string& out, const KRVQuorObject& v, int depth);
void QuorDescribeInt(std::string& out, int64_t v);
void QuorDescribeReal(std::string& out, double v);

template <class T>
void QuorDescribe(std::string& out, const T& v, int depth);
template <class T>
void QuorDescribe(std::string& out, const std::optional<T>& v, int depth);
template <class E>
void QuorDescribe(std::string& out, const std::vector<E>& v, int depth);
template <class V>
void QuorDescribe(std::string& out, const std::map<std::string, V>& v, int depth);

template <class T>
void QuorDescribe(std::string& out, const T& v, int depth) {
  if constexpr (std::is_integral_v<T>) QuorDescribeInt(out, static_cast<int64_t>(v));
  else if constexpr (std::is_floating_point_v<T>) QuorDescribeReal(out, static_cast<double>(v));
  else QuorDescribeValue(out, v, depth);
}
template <class T>
void QuorDescribe(std::string& out, const std::optional<T>& v, int depth) {
  if (v) QuorDescribe(out, *v, depth);
  else out += "(null)";
}
template <class E>
void QuorDescribe(std::string& out, const std::vector<E>& v, int depth) {
  out += "(";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    QuorDescribe(out, v[i], depth);
  }
  out += ")";
}
template <class V>
void QuorDescribe(std::string& out, const std::map<std::string, V>& v, int depth) {
  out += "{";
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out += "; ";
    first = false;
    out += key + " = ";
    QuorDescribe(out, value, depth);
  }
  out += "}";
}

// One table row: QuorField<&S::member>(tag, required, "name", "type", "ext").
template <auto Member>
KRVQUORPropertyInfo<typename QuorMemberTraits<decltype(Member)>::Class> QuorField(unsigned tag, bool required,
                                                                                  const char* name, const char* type,
                                                                                  const char* ext = "") {
  using C = typename QuorMemberTraits<decltype(Member)>::Class;
  using T = typename QuorMemberTraits<decltype(Member)>::Type;
  return {tag,
          required,
          name,
          type,
          ext,
          [](const C& o, KRVQuorOutputStreamV2& w, unsigned t, bool r) { QuorCodec<T>::write(w, o.*Member, t, r); },
          [](C& o, KRVQuorInputStreamV2& rd, unsigned t, bool r) { return QuorCodec<T>::read(rd, o.*Member, t, r); },
          [](const C& o, std::string& out, int depth) { QuorDescribe(out, o.*Member, depth); }};
}

// The generic struct: packs and unpacks the rows of Derived::propertyInfos()
// (sorted by tag once, on first use).
template <class Derived>
class KRVQuorObjectV2 : public KRVQuorObject {
 public:
  using Info = KRVQUORPropertyInfo<Derived>;

  // Never destroyed: the reporter's threads encode reports until the
  // process has ended, past the destruction of static objects.
  static const std::vector<Info>& sortedInfos() {
    static const std::vector<Info>* infos = [] {
      std::vector<Info> list = Derived::propertyInfos();
      std::stable_sort(list.begin(), list.end(), [](const Info& a, const Info& b) { return a.tag < b.tag; });
      return new std::vector<Info>(std::move(list));
    }();
    return *infos;
  }

  std::string quorType() const override { return Derived::kQuorType; }

  void pack(KRVQuorOutputStreamV2& writer) const override {
    for (const Info& info : sortedInfos()) info.pack(self(), writer, info.tag, info.required);
  }

  void unpack(KRVQuorInputStreamV2& reader) override {
    for (const Info& info : sortedInfos()) info.unpack(self(), reader, info.tag, info.required);
  }

  static std::optional<Derived> fromBytes(const KRVData& bytes) {
    Derived d;
    if (!d.fromData(bytes)) return std::nullopt;
    return d;
  }

  void describeFields(std::string& out, int depth) const override {
    std::string indent(static_cast<size_t>(depth) * 4, ' ');
    for (const Info& info : sortedInfos()) {
      out += indent + "quor_" + info.name + ": ";
      info.describe(self(), out, depth);
      out += "\r";
    }
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace kravik
