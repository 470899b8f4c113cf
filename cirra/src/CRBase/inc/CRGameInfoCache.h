#pragma once

// Facts about the current game (debug information, the last game's id and
// start time) that the feedback page sends along. Safe from any thread.

#include <mutex>
#include <optional>
#include <string>

#include "plist_value.h"

class CRGameInfoCache {
 public:
  using Value = orbion_platform::plist::Value;

  static CRGameInfoCache& sharedInstance();
  CRGameInfoCache() = default;

  // Stores the value, or removes the key when the value is absent.
  void putValue(const std::optional<Value>& value, const std::string& key);
  std::optional<Value> getValueOfKey(const std::string& key) const;
  // A copy that later puts do not change.
  Value::Dictionary allCache() const;

 private:
  mutable std::mutex _lock;
  Value::Dictionary _store;
};
