/*
 * Takes the place of the C library's allocation functions for the whole program, passes the calls
 * on to the library's own `__libc_` entry points and counts the bytes. Blocks taken raise `held`
 * and, once it is passed, `mark`; blocks given back lower `held` alone. A measurement starts by
 * setting `base` and `mark` to `held`, and the peak is the later difference of those two.
 */
#include "heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace heap_peak {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> mark{0};
std::atomic<std::size_t> base{0};

void Took(void* p) {
  if (p == nullptr) return;
  // Counts the usable size, which can exceed the size asked for, because free gets only a pointer
  // and must subtract the same number.
  const std::size_t now = held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t seen = mark.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the loop ends once this total is stored or another thread
  // has stored one as high.
  while (now > seen && !mark.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void Gave(void* p) {
  if (p != nullptr) held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

std::size_t Current() { return held.load(); }

void Reset() {
  base = held.load();
  mark = base.load();
}

std::size_t PeakSinceReset() { return mark.load() - base.load(); }

}  // namespace heap_peak

extern "C" {

void* malloc(std::size_t size) {
  void* p = __libc_malloc(size);
  heap_peak::Took(p);
  return p;
}

void* calloc(std::size_t count, std::size_t size) {
  void* p = __libc_calloc(count, size);
  heap_peak::Took(p);
  return p;
}

void* realloc(void* old, std::size_t size) {
  // Read before the call, since the old block may be gone after it.
  const std::size_t before = old != nullptr ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, size);
  if (p == nullptr) {
    // Size 0 frees the old block; a failure keeps it.
    if (size == 0) heap_peak::held.fetch_sub(before, std::memory_order_relaxed);
    return nullptr;
  }
  heap_peak::held.fetch_sub(before, std::memory_order_relaxed);
  heap_peak::Took(p);
  return p;
}

void free(void* p) {
  heap_peak::Gave(p);
  __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) {
  void* p = __libc_memalign(alignment, size);
  heap_peak::Took(p);
  return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
