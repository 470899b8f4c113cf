// Loaded into g++ while it compiles (see OrbionCompilerHugePages.cmake):
// g++ takes its working memory straight from the kernel, in pieces of
// 2 MiB, not through malloc. Where transparent huge pages are given only
// on request, every 4 KiB page of those pieces costs a page fault of its
// own; a piece asked for as huge pages costs one. Only the request is
// added: what is mapped, and so what the compiler writes, stays the same.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

typedef void* (*MmapFunction)(void*, size_t, int, int, int, off_t);

enum { kHugePageSize = 2 * 1024 * 1024 };

static MmapFunction NextMmap(void) {
  static MmapFunction next;
  MmapFunction found = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = (MmapFunction)dlsym(RTLD_NEXT, "mmap");
    __atomic_store_n(&next, found, __ATOMIC_RELEASE);
  }
  return found;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  void* mapped = NextMmap()(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0 && length >= kHugePageSize) {
    // Advice only: where it cannot be followed, the pages stay small.
    (void)madvise(mapped, length, MADV_HUGEPAGE);
  }
  return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));
