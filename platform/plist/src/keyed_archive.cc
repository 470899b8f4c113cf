#include "keyed_archive.h"

#include <algorithm>
#include <map>

#include "archive_layout.h"
#include "list_writers.h"

namespace orbion_platform::plist {
namespace {

class Encoder {
 public:
  explicit Encoder(std::string* error) : error_(error) {}

  std::optional<std::string> Run(const Value& root) {
    objects_.emplace_back(kArchiveNull);
    if (!Encode(root, 0)) return std::nullopt;
    Value::Dictionary top{{"root", Uid{1}}};
    Value::Dictionary archive{{"$archiver", kArchiveArchiver},
                              {"$version", kArchiveVersion},
                              {"$top", std::move(top)},
                              {"$objects", std::move(objects_)}};
    // Held to the decoder's bounds below, not to those of a list read as
    // a tree: an archive of 2^19 values is a list of about twice as many.
    auto bytes = WriteBinaryList(Value(std::move(archive)), error_, WriterBounds::kNone);
    if (!bytes) return std::nullopt;
    // The decoder refuses an archive that stands for more than its length
    // allows; such a value is refused here, where its sender hears of it,
    // rather than sent and read as no payload (many copies of one short
    // text take a byte or two each, as the text is written once).
    const ArchiveBudget budget = ArchiveBudgetOf(bytes->size());
    if (values_ > std::min(budget.values, kMaxArchiveValues) ||
        content_ > std::min(budget.content_bytes, kMaxArchiveContentBytes)) {
      if (error_ != nullptr) {
        *error_ = std::to_string(values_) + " values and " + std::to_string(content_) +
                  " bytes of text and data are more than an archive of " + std::to_string(bytes->size()) +
                  " bytes may stand for";
      }
      return std::nullopt;
    }
    return bytes;
  }

 private:
  // Appends the archived form of `v` (and what it holds) to the object
  // table; its index, or nullopt for a value an archive cannot hold.
  std::optional<std::uint64_t> Encode(const Value& v, std::size_t depth) {
    if (depth >= kMaxArchiveDepth && (v.type() == Type::kArray || v.type() == Type::kDictionary)) {
      if (error_ != nullptr) *error_ = "nested deeper than " + std::to_string(kMaxArchiveDepth);
      return std::nullopt;
    }
    // As the decoder counts: each place a value stands, keys included.
    ++values_;
    if (v.AsString() != nullptr) content_ += v.AsString()->size();
    if (v.AsData() != nullptr) content_ += v.AsData()->size();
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
  std::size_t values_ = 0;
  std::size_t content_ = 0;
};

}  // namespace

std::optional<std::string> EncodeKeyedArchive(const Value& root, std::string* error) {
  return Encoder(error).Run(root);
}

bool ArchivesEqual(std::string_view a, std::string_view b) {
  auto left = DecodeKeyedArchive(a);
  auto right = DecodeKeyedArchive(b);
  return left && right && *left == *right;
}

}  // namespace orbion_platform::plist
