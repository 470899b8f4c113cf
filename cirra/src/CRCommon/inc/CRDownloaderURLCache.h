#pragma once

// The downloader's shared URL cache: whole responses of GET requests by
// address, in memory, as the session's cache keeps them. A response is kept
// when its status is 200 and it does not say "Cache-Control: no-store";
// entries over 1 MiB are not kept, and past 8 MiB in all the oldest go
// first. Safe from any thread (one lock).

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CRURLResponse {
  QUrl url;
  int statusCode = 0;
  std::string mimeType;  // Content-Type without parameters; empty when not sent
  // The final response's header lines as (name, value), in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of `name` (compared without case); empty when absent.
  std::string header(const std::string& name) const;
};

struct CRCachedURLResponse {
  CRURLResponse response;
  QByteArray data;
};

class CRDownloaderURLCache {
 public:
  static constexpr size_t kMaxEntryBytes = 1 << 20;
  static constexpr size_t kCapacityBytes = 8 << 20;

  std::optional<CRCachedURLResponse> cachedResponseForURL(const QUrl& url) const;
  // False when the response is not one to keep.
  bool storeCachedResponse(const CRCachedURLResponse& cached);
  void removeCachedResponseForURL(const QUrl& url);
  void removeAllCachedResponses();
  size_t currentMemoryUsage() const;

  static bool IsStorable(const CRCachedURLResponse& cached);

 private:
  static std::string KeyOf(const QUrl& url);

  mutable std::mutex _lock;
  std::list<std::pair<std::string, CRCachedURLResponse>> _entries;  // oldest first
  size_t _bytes = 0;
};
