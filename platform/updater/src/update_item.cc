/*
 * Builds an update item from a parsed dictionary, refusing one whose enclosure lacks an address or
 * a version, and answers later questions about title, description and features from the dictionary
 * it keeps.
 */
#include "update_item.h"

namespace orbion_platform::updater {

namespace {

// A missing key and a value that is not text both come back as an empty string, so FromDictionary
// needs only one test for either.
std::string TextOf(const UpdateItem::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return {};
  const std::string* text = it->second.AsString();
  return text == nullptr ? std::string() : *text;
}

}  // namespace

std::optional<UpdateItem> UpdateItem::FromDictionary(const Dictionary& dictionary) {
  auto enclosure = dictionary.find(kItemEnclosureKey);
  if (enclosure == dictionary.end() || enclosure->second.AsDictionary() == nullptr) return std::nullopt;
  const Dictionary& e = *enclosure->second.AsDictionary();
  UpdateItem item;
  item._url = TextOf(e, kEnclosureURLKey);
  item._version = TextOf(e, kEnclosureVersionKey);
  if (item._url.empty() || item._version.empty()) return std::nullopt;
  item._dictionary = dictionary;
  return item;
}

std::string UpdateItem::title() const { return TextOf(_dictionary, kItemTitleKey); }

std::string UpdateItem::itemDescription() const { return TextOf(_dictionary, kItemDescriptionKey); }

// An integer counts as a flag too, true unless 0; a text such as "1" gives false.
bool UpdateItem::showsReleaseFeatures() const {
  auto it = _dictionary.find(kItemShowFeaturesKey);
  if (it == _dictionary.end()) return false;
  if (const bool* b = it->second.AsBoolean()) return *b;
  if (const int64_t* n = it->second.AsInteger()) return *n != 0;
  return false;
}

}  // namespace orbion_platform::updater
