/*
 * Holds one store of keys and values for the process, guarded by a mutex. Reads return copies, so
 * later writes do not change what a caller got. Putting an empty value removes its key.
 */
#include "CRGameInfoCache.h"

CRGameInfoCache& CRGameInfoCache::sharedInstance() {
  static CRGameInfoCache* cache = new CRGameInfoCache;  // lives for the process
  return *cache;
}

void CRGameInfoCache::putValue(const std::optional<Value>& value, const std::string& key) {
  std::lock_guard lock(_lock);
  if (value) {
    _store[key] = *value;
  } else {
    _store.erase(key);
  }
}

std::optional<CRGameInfoCache::Value> CRGameInfoCache::getValueOfKey(const std::string& key) const {
  std::lock_guard lock(_lock);
  auto it = _store.find(key);
  if (it == _store.end()) return std::nullopt;
  return it->second;
}

CRGameInfoCache::Value::Dictionary CRGameInfoCache::allCache() const {
  std::lock_guard lock(_lock);
  return _store;
}
