/*
 * Lends libcurl easy handles out of four lists, one per kind, and takes them back by pointer. A
 * request marks the first idle entry of its list as taken or appends a new handle; a return marks
 * the entry idle again. No entry is removed, so a list grows to the largest number lent at once.
 */
#include "curl_handle_pool.h"

#include <mutex>
#include <vector>

#include "curl_support.h"
#include "log_utils.h"

namespace orbion_mac::modules {
namespace {

struct tagHandleInfo {
  bool idle = false;
  common::curl::EasyPtr handle;
};

struct Pools {
  std::mutex g_lockCurlPool;
  // Index 0..3 = kinds 1..4.
  std::vector<tagHandleInfo> pools[4];
};

Pools& ThePools() {
  // Destroyed at exit, which cleans the handles up; nothing uses them then.
  static Pools pools;
  return pools;
}

}  // namespace

CURL* InitCURLHandle(int kind) {
  if (kind < kCurlPoolGetSize || kind > kCurlPoolSaveDataOC) return nullptr;
  Pools& p = ThePools();
  std::lock_guard<std::mutex> lock(p.g_lockCurlPool);
  std::vector<tagHandleInfo>& pool = p.pools[kind - 1];
  for (tagHandleInfo& entry : pool) {
    if (entry.idle) {
      // Nothing is reset here, so the handle still carries options from its last use.
      entry.idle = false;
      return entry.handle.get();
    }
  }
  common::curl::EasyPtr fresh = common::curl::NewEasy();
  if (!fresh) return nullptr;
  CURL* raw = fresh.get();
  // Growing the vector moves the entries, not the libcurl handles they own, so pointers already
  // lent stay valid.
  pool.push_back(tagHandleInfo{false, std::move(fresh)});
  return raw;
}

void UnInitCURLHandle(CURL* handle) {
  Pools& p = ThePools();
  std::lock_guard<std::mutex> lock(p.g_lockCurlPool);
  LOG_TRACE("Http task UnInitCURLHandle pool total count:{}-{}.", p.pools[0].size(), p.pools[1].size());
  if (handle == nullptr) return;
  for (std::vector<tagHandleInfo>& pool : p.pools) {
    for (tagHandleInfo& entry : pool) {
      if (entry.handle.get() == handle) {
        entry.idle = true;
        return;
      }
    }
  }
}

PooledCurlHandle::~PooledCurlHandle() {
  if (handle_ == nullptr) return;
  // Both are cleared before the return, because another thread may take the handle once it is
  // idle.
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle_, CURLOPT_RESOLVE, nullptr);
  UnInitCURLHandle(handle_);
}

size_t CurlPoolSize(int kind) {
  if (kind < kCurlPoolGetSize || kind > kCurlPoolSaveDataOC) return 0;
  Pools& p = ThePools();
  std::lock_guard<std::mutex> lock(p.g_lockCurlPool);
  return p.pools[kind - 1].size();
}

}  // namespace orbion_mac::modules
