/*
 * Keeps successful responses in memory and drops the oldest stored ones once their bodies pass a
 * total size. Entries stand in the order they were stored, and a lookup does not move them. The
 * lock guards the entries and the byte count, which must change together. Nothing here looks at an
 * entry's age: it stays until it is replaced, pushed out or removed.
 */
#include "CRDownloaderURLCache.h"

#include <algorithm>
#include <cctype>

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Names match without regard to case and the first match wins. A missing header and one with an
// empty value both give an empty string.
std::string CRURLResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

std::string CRDownloaderURLCache::KeyOf(const QUrl& url) {
  // "/a.png#x" and "/a.png#y" share one entry, as a fragment is not part of what a server is asked
  // for.
  return url.adjusted(QUrl::RemoveFragment).toEncoded().toStdString();
}

bool CRDownloaderURLCache::IsStorable(const CRCachedURLResponse& cached) {
  if (cached.response.statusCode != 200 || cached.data.isEmpty()) return false;
  if (static_cast<size_t>(cached.data.size()) > kMaxEntryBytes) return false;
  std::string control = cached.response.header("Cache-Control");
  // Lower-casing a copy lets "No-Store" match as well; no other directive is looked at.
  std::transform(control.begin(), control.end(), control.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return control.find("no-store") == std::string::npos;
}

std::optional<CRCachedURLResponse> CRDownloaderURLCache::cachedResponseForURL(const QUrl& url) const {
  const std::string key = KeyOf(url);
  std::lock_guard<std::mutex> lock(_lock);
  for (const auto& [k, cached] : _entries) {
    if (k == key) return cached;
  }
  return std::nullopt;
}

bool CRDownloaderURLCache::storeCachedResponse(const CRCachedURLResponse& cached) {
  // A refused response leaves an earlier entry for the same URL in place.
  if (!IsStorable(cached)) return false;
  const std::string key = KeyOf(cached.response.url);
  std::lock_guard<std::mutex> lock(_lock);
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->first == key) {
      // The old entry's bytes must come off before it is erased; the new one then joins at the
      // back as the newest.
      _bytes -= static_cast<size_t>(it->second.data.size());
      _entries.erase(it);
      break;
    }
  }
  _entries.emplace_back(key, cached);
  _bytes += static_cast<size_t>(cached.data.size());
  // With a capacity of 100 and bodies of 40, 40 and 30, the count of 110 drops the front 40 and
  // stops at 70.
  while (_bytes > kCapacityBytes && !_entries.empty()) {
    _bytes -= static_cast<size_t>(_entries.front().second.data.size());
    _entries.pop_front();
  }
  return true;
}

void CRDownloaderURLCache::removeCachedResponseForURL(const QUrl& url) {
  const std::string key = KeyOf(url);
  std::lock_guard<std::mutex> lock(_lock);
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->first == key) {
      _bytes -= static_cast<size_t>(it->second.data.size());
      _entries.erase(it);
      return;
    }
  }
}

void CRDownloaderURLCache::removeAllCachedResponses() {
  std::lock_guard<std::mutex> lock(_lock);
  _entries.clear();
  _bytes = 0;
}

size_t CRDownloaderURLCache::currentMemoryUsage() const {
  std::lock_guard<std::mutex> lock(_lock);
  return _bytes;
}
