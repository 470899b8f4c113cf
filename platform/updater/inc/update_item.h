#pragma once

// One offered update: a property-list dictionary with the item keys below.
// "enclosure" holds the archive's address ("url") and the version it brings.

#include <optional>
#include <string>

#include "plist_value.h"

namespace orbion_platform::updater {

inline constexpr const char* kItemTitleKey = "title";
inline constexpr const char* kItemDescriptionKey = "description";
inline constexpr const char* kItemEnclosureKey = "enclosure";
inline constexpr const char* kItemShowFeaturesKey = "showfeatures";
inline constexpr const char* kEnclosureURLKey = "url";
inline constexpr const char* kEnclosureVersionKey = "version";

class UpdateItem {
 public:
  using Dictionary = plist::Value::Dictionary;

  // An item needs an enclosure with a non-empty address and version text;
  // any other dictionary gives none.
  static std::optional<UpdateItem> FromDictionary(const Dictionary& dictionary);

  const std::string& versionString() const { return _version; }
  const std::string& fileURL() const { return _url; }
  std::string title() const;
  std::string itemDescription() const;
  // The item asks that its release features be shown once it runs.
  bool showsReleaseFeatures() const;
  const Dictionary& dictionary() const { return _dictionary; }

 private:
  Dictionary _dictionary;
  std::string _url;
  std::string _version;
};

}  // namespace orbion_platform::updater
