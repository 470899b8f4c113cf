#include "keyed_archive.h"

#include <algorithm>
#include <map>
#include <vector>

#include "plist_io.h"

namespace orbion_platform::plist {
namespace {

constexpr const char* kArchiver = "NSKeyedArchiver";
constexpr std::int64_t kVersion = 100000;
constexpr const char* kNull = "$null";

class Encoder {
 public:
  explicit Encoder(std::string* error) : error_(error) {}

  std::optional<std::string> Run(const Value& root) {
    objects_.emplace_back(kNull);
    if (!Encode(root, 0)) return std::nullopt;
    Value::Dictionary top{{"root", Uid{1}}};
    Value::Dictionary archive{{"$archiver", kArchiver},
                              {"$version", kVersion},
                              {"$top", std::move(top)},
                              {"$objects", std::move(objects_)}};
    return Write(Value(std::move(archive)), Format::kBinary, error_);
  }

 private:
  // Appends the archived form of `v` (and what it holds) to the object
  // table; its index, or nullopt for a value an archive cannot hold.
  std::optional<std::uint64_t> Encode(const Value& v, std::size_t depth) {
    if (depth >= kMaxArchiveDepth && (v.type() == Type::kArray || v.type() == Type::kDictionary)) {
      if (error_ != nullptr) *error_ = "nested deeper than " + std::to_string(kMaxArchiveDepth);
      return std::nullopt;
    }
    switch (v.type()) {
      case Type::kString: {
        auto it = strings_.find(*v.AsString());
        if (it != strings_.end()) return it->second;
        std::uint64_t index = Append(v);
        strings_.emplace(*v.AsString(), index);
        return index;
      }
      case Type::kInteger:
      case Type::kReal:
      case Type::kBoolean:
      case Type::kData:
        return Append(v);
      case Type::kDate: {
        // The object's own index comes before its class entry's.
        std::uint64_t index = Append(Value());
        objects_[index] = Value::Dictionary{{"NS.time", v.AsDate()->seconds_since_2001}, {"$class", Class("NSDate")}};
        return index;
      }
      case Type::kArray: {
        std::uint64_t index = Append(Value());
        Value::Array items;
        for (const Value& item : *v.AsArray()) {
          auto uid = Encode(item, depth + 1);
          if (!uid) return std::nullopt;
          items.emplace_back(Uid{*uid});
        }
        objects_[index] = Value::Dictionary{{"NS.objects", std::move(items)}, {"$class", Class("NSArray")}};
        return index;
      }
      case Type::kDictionary: {
        std::uint64_t index = Append(Value());
        Value::Array keys;
        Value::Array items;
        for (const auto& [key, item] : *v.AsDictionary()) {
          auto key_uid = Encode(Value(key), depth + 1);
          auto item_uid = key_uid ? Encode(item, depth + 1) : std::nullopt;
          if (!item_uid) return std::nullopt;
          keys.emplace_back(Uid{*key_uid});
          items.emplace_back(Uid{*item_uid});
        }
        objects_[index] = Value::Dictionary{
            {"NS.keys", std::move(keys)}, {"NS.objects", std::move(items)}, {"$class", Class("NSDictionary")}};
        return index;
      }
      case Type::kUid:
        if (error_ != nullptr) *error_ = "a UID cannot be archived";
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::uint64_t Append(Value v) {
    objects_.push_back(std::move(v));
    return objects_.size() - 1;
  }

  Uid Class(const std::string& name) {
    auto it = classes_.find(name);
    if (it == classes_.end()) {
      Value::Dictionary entry{{"$classname", name}, {"$classes", Value::Array{name, "NSObject"}}};
      it = classes_.emplace(name, Append(std::move(entry))).first;
    }
    return Uid{it->second};
  }

  std::string* error_;
  Value::Array objects_;
  std::map<std::string, std::uint64_t> strings_;
  std::map<std::string, std::uint64_t> classes_;
};

enum class Kind { kDictionary, kArray, kDate, kString, kData, kUnknown };

class Decoder {
 public:
  explicit Decoder(std::string* error) : error_(error) {}

  std::optional<Value> Run(std::string_view bytes) {
    auto archive = Read(bytes, error_);
    if (!archive) return std::nullopt;
    const Value* archiver = archive->Find("$archiver");
    const Value* version = archive->Find("$version");
    const Value* top = archive->Find("$top");
    const Value* objects = archive->Find("$objects");
    if (archiver == nullptr || archiver->AsString() == nullptr || *archiver->AsString() != kArchiver) {
      return Fail("not a keyed archive (\"$archiver\")");
    }
    if (version == nullptr || version->AsInteger() == nullptr || *version->AsInteger() != kVersion) {
      return Fail("unsupported archive version");
    }
    const Value* root = top != nullptr ? top->Find("root") : nullptr;
    if (root == nullptr || root->AsUid() == nullptr) return Fail("the archive has no root");
    objects_ = objects != nullptr ? objects->AsArray() : nullptr;
    if (objects_ == nullptr || objects_->empty() || (*objects_)[0] != Value(kNull)) {
      return Fail("the archive's object table does not start with \"$null\"");
    }
    on_path_.assign(objects_->size(), false);
    // The whole tree is measured before any of it is built: an object
    // reached from many places is copied to each, so a small archive can
    // stand for an enormous value.
    measured_.assign(objects_->size(), std::nullopt);
    if (!Measure(*root, 0)) return std::nullopt;
    return Decode(*root, 0);
  }

 private:
  std::nullopt_t Fail(std::string text) {
    if (error_ != nullptr) *error_ = std::move(text);
    return std::nullopt;
  }

  // What decoding an object yields: values (each place an object is
  // reached counts), bytes of text and data, and the levels of archived
  // containers from it down.
  struct Size {
    std::uint64_t values = 0;
    std::uint64_t bytes = 0;
    std::size_t levels = 0;
  };

  // The references an archived container object holds, as decoding follows
  // them; none for a leaf or an object decoding refuses anyway.
  std::vector<const Value::Array*> ChildRefs(const Value& object) {
    switch (KindOf(object)) {
      case Kind::kDictionary: {
        const Value::Array* keys = ArrayField(object, "NS.keys");
        const Value::Array* items = ArrayField(object, "NS.objects");
        if (keys != nullptr && items != nullptr && keys->size() == items->size()) return {keys, items};
        return {};
      }
      case Kind::kArray:
        if (const Value::Array* items = ArrayField(object, "NS.objects")) return {items};
        return {};
      default:
        return {};
    }
  }

  static std::uint64_t LeafBytes(const Value& v) {
    if (const std::string* text = v.AsString()) return text->size();
    if (const Value::Data* data = v.AsData()) return data->size();
    return 0;
  }

  // Sizes what Decode(ref, depth) would build, each object once; refuses
  // as Decode would for a cycle or depth, and beyond the limits. What is
  // malformed in other ways counts as one value and is left to Decode.
  std::optional<Size> Measure(const Value& ref, std::size_t depth) {
    const Uid* uid = ref.AsUid();
    if (uid == nullptr || uid->index == 0 || uid->index >= objects_->size()) return Size{1, 0, 0};
    if (const auto& known = measured_[uid->index]) {
      if (depth + known->levels > kMaxArchiveDepth) {
        return Fail("nested deeper than " + std::to_string(kMaxArchiveDepth));
      }
      return known;
    }
    const Value& object = (*objects_)[uid->index];
    Size size{1, LeafBytes(object), 0};
    if (object.type() == Type::kDictionary) {
      if (depth >= kMaxArchiveDepth) return Fail("nested deeper than " + std::to_string(kMaxArchiveDepth));
      if (on_path_[uid->index]) return Fail("an object contains itself");
      size.levels = 1;
      for (const char* wrapped : {"NS.string", "NS.data"}) {
        if (const Value* inner = object.Find(wrapped)) size.bytes += LeafBytes(*inner);
      }
      on_path_[uid->index] = true;
      for (const Value::Array* refs : ChildRefs(object)) {
        for (const Value& child_ref : *refs) {
          auto child = Measure(child_ref, depth + 1);
          if (!child) return std::nullopt;
          size.values += child->values;
          size.bytes += child->bytes;
          size.levels = std::max(size.levels, child->levels + 1);
          if (size.values > kMaxArchiveValues) {
            return Fail("more than " + std::to_string(kMaxArchiveValues) + " values");
          }
          if (size.bytes > kMaxArchiveContentBytes) {
            return Fail("more than " + std::to_string(kMaxArchiveContentBytes) + " bytes of text and data");
          }
        }
      }
      on_path_[uid->index] = false;
    }
    measured_[uid->index] = size;
    return size;
  }

  std::optional<Value> Decode(const Value& ref, std::size_t depth) {
    const Uid* uid = ref.AsUid();
    if (uid == nullptr) return Fail("a reference is not a UID");
    if (uid->index == 0) return Fail("nil where a value is needed");
    if (uid->index >= objects_->size()) return Fail("a UID outside the object table");
    const Value& object = (*objects_)[uid->index];
    switch (object.type()) {
      case Type::kString:
      case Type::kInteger:
      case Type::kReal:
      case Type::kBoolean:
      case Type::kData:
        return object;
      case Type::kDictionary:
        break;
      default:
        return Fail(std::string("an archived ") + TypeName(object.type()) + " is not an object");
    }
    if (depth >= kMaxArchiveDepth) return Fail("nested deeper than " + std::to_string(kMaxArchiveDepth));
    if (on_path_[uid->index]) return Fail("an object contains itself");
    on_path_[uid->index] = true;
    auto value = DecodeObject(object, depth);
    on_path_[uid->index] = false;
    return value;
  }

  // The kind of an object by its class entry; subclasses (the mutable
  // forms) are told by their "$classes" chain.
  Kind KindOf(const Value& object) {
    const Value* class_ref = object.Find("$class");
    const Uid* uid = class_ref != nullptr ? class_ref->AsUid() : nullptr;
    if (uid == nullptr || uid->index == 0 || uid->index >= objects_->size()) return Kind::kUnknown;
    const Value& entry = (*objects_)[uid->index];
    const Value* classes = entry.Find("$classes");
    const Value* class_name = entry.Find("$classname");
    std::vector<const Value*> names;
    if (classes != nullptr && classes->AsArray() != nullptr) {
      for (const Value& name : *classes->AsArray()) names.push_back(&name);
    } else if (class_name != nullptr) {
      names.push_back(class_name);
    }
    static const std::pair<const char*, Kind> kKinds[] = {
        {"NSDictionary", Kind::kDictionary}, {"NSMutableDictionary", Kind::kDictionary},
        {"NSArray", Kind::kArray},           {"NSMutableArray", Kind::kArray},
        {"NSDate", Kind::kDate},             {"NSString", Kind::kString},
        {"NSMutableString", Kind::kString},  {"NSData", Kind::kData},
        {"NSMutableData", Kind::kData}};
    for (const Value* name : names) {
      const std::string* text = name->AsString();
      if (text == nullptr) continue;
      for (const auto& [known, kind] : kKinds) {
        if (*text == known) return kind;
      }
    }
    return Kind::kUnknown;
  }

  const Value::Array* ArrayField(const Value& object, const char* key) {
    const Value* field = object.Find(key);
    return field != nullptr ? field->AsArray() : nullptr;
  }

  std::optional<Value> DecodeObject(const Value& object, std::size_t depth) {
    switch (KindOf(object)) {
      case Kind::kDictionary: {
        const Value::Array* keys = ArrayField(object, "NS.keys");
        const Value::Array* items = ArrayField(object, "NS.objects");
        if (keys == nullptr || items == nullptr || keys->size() != items->size()) {
          return Fail("a dictionary without matching \"NS.keys\" and \"NS.objects\"");
        }
        Value::Dictionary dict;
        for (std::size_t i = 0; i < keys->size(); ++i) {
          auto key = Decode((*keys)[i], depth + 1);
          if (!key) return std::nullopt;
          if (key->AsString() == nullptr) return Fail("a dictionary key that is not a string");
          auto item = Decode((*items)[i], depth + 1);
          if (!item) return std::nullopt;
          dict.insert_or_assign(*key->AsString(), std::move(*item));
        }
        return Value(std::move(dict));
      }
      case Kind::kArray: {
        const Value::Array* items = ArrayField(object, "NS.objects");
        if (items == nullptr) return Fail("an array without \"NS.objects\"");
        Value::Array array;
        array.reserve(items->size());
        for (const Value& ref : *items) {
          auto item = Decode(ref, depth + 1);
          if (!item) return std::nullopt;
          array.push_back(std::move(*item));
        }
        return Value(std::move(array));
      }
      case Kind::kDate: {
        const Value* time = object.Find("NS.time");
        if (time != nullptr && time->AsReal() != nullptr) return Value(Date{*time->AsReal()});
        if (time != nullptr && time->AsInteger() != nullptr) {
          return Value(Date{static_cast<double>(*time->AsInteger())});
        }
        return Fail("a date without \"NS.time\"");
      }
      case Kind::kString: {
        const Value* text = object.Find("NS.string");
        if (text == nullptr || text->AsString() == nullptr) return Fail("a string object without \"NS.string\"");
        return *text;
      }
      case Kind::kData: {
        const Value* data = object.Find("NS.data");
        if (data == nullptr || data->AsData() == nullptr) return Fail("a data object without \"NS.data\"");
        return *data;
      }
      case Kind::kUnknown:
        break;
    }
    return Fail("an object of an unknown class");
  }

  std::string* error_;
  const Value::Array* objects_ = nullptr;
  std::vector<bool> on_path_;
  std::vector<std::optional<Size>> measured_;
};

}  // namespace

std::optional<std::string> EncodeKeyedArchive(const Value& root, std::string* error) {
  return Encoder(error).Run(root);
}

std::optional<Value> DecodeKeyedArchive(std::string_view bytes, std::string* error) {
  return Decoder(error).Run(bytes);
}

bool ArchivesEqual(std::string_view a, std::string_view b) {
  auto left = DecodeKeyedArchive(a);
  auto right = DecodeKeyedArchive(b);
  return left && right && *left == *right;
}

}  // namespace orbion_platform::plist
