#pragma once

// Process-wide pools of libcurl easy handles for the downloads. A handle
// keeps its connection cache (and its redirect records, redirect_cache.h)
// between tasks, so handles are handed back instead of being cleaned up;
// they are released only at process exit.
//
// Threads: any; one mutex guards all pools and is never held together with
// the redirect cache's lock.

#include <curl/curl.h>

#include <cstddef>

namespace orbion_mac::modules {

enum CURLPOOLTYPE : int {
  kCurlPoolGetSize = 1,         // the size probe
  kCurlPoolSaveDataNormal = 2,  // the range transfer
  kCurlPoolSaveDataBack = 3,
  kCurlPoolSaveDataOC = 4,
};

// An idle handle of the pool, or a new one; null for a kind outside 1..4 or
// when libcurl cannot make a handle.
CURL* InitCURLHandle(int kind);
// Hands a handle back to whichever pool holds it; others are ignored.
void UnInitCURLHandle(CURL* handle);

// Hands a handle taken for one run back on every way out of it, after
// clearing the options that point into the run's own memory.
class PooledCurlHandle {
 public:
  explicit PooledCurlHandle(CURL* handle) : handle_(handle) {}
  ~PooledCurlHandle();
  PooledCurlHandle(const PooledCurlHandle&) = delete;
  PooledCurlHandle& operator=(const PooledCurlHandle&) = delete;

 private:
  CURL* handle_;
};

// Entries of a pool, taken and idle (for tests and the log).
size_t CurlPoolSize(int kind);

}  // namespace orbion_mac::modules
