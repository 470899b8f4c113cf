// CRASH-TIME CODE: everything in this file may run inside a signal handler
// of a process in an unknown state (the crashing thread may hold the
// allocator's lock, the store's lock or any other lock).
//
// The contract:
// - Only async-signal-safe work: system calls (open, read, write, fsync,
//   rename, getdents64, tgkill, process_vm_readv, _Fork, execve, dup2,
//   sigprocmask and rt_sigaction (in the helper's child, before execve),
//   socketpair, send, poll, wait4, nanosleep, clock_gettime; the waits
//   through syscall() itself, since a sanitizer's wrappers of them take
//   locks the interrupted code may hold), atomic stores, and plain loops
//   over memory made at installation (its pages first touched here: a fault
//   on one is served by the kernel alone). No allocation, no locks, no stdio
//   (what must be said goes to standard error in one write of a fixed
//   buffer), no C++ objects with destructors, no waiting for the main
//   thread or any other thread beyond a bounded poll.
// - One atomic state word decides which thread captures. A second crashing
//   thread waits (bounded) until the first has finished, then dies by its own
//   signal; a fault inside a thread's own capture gives up at once.
// - Stacks are walked with libunwind. The other threads are asked by tgkill
//   with a real-time signal whose handler walks its own thread into a slot;
//   the first of them to answer also walks the crashed thread's stack, from
//   the signal's context. libunwind finds unwind tables through
//   dl_iterate_phdr, which takes the dynamic loader's lock (with every
//   signal blocked): a walk beside a thread that holds that lock for good
//   (one stuck inside a dl_iterate_phdr callback) never ends. Walked by
//   other threads, such stacks only use up the bounded wait and stay empty;
//   the crashing thread walks its own stack only when every asked thread
//   has answered without taking that walk (none could be asked, or the one
//   asked is still loading libunwind, and cannot walk yet): then none of
//   them holds the lock for good (a thread that blocks every signal still
//   might). A thread that does not answer within the wait keeps an empty
//   stack. A fault during any walk jumps back out of the
//   walk (the walk stops where it was); the fault handlers stay ours until
//   the capture has ended, whatever other signal comes meanwhile.
// - The record is one file, created O_EXCL with mode 0600 under a temporary
//   name, fsynced and renamed, so a reader never sees a part. The helper
//   program is started with _Fork + execve; the crashing process waits for
//   it a bounded time. When the file cannot be written (a full disk), one
//   line on standard error says why, an empty marker file tells the next
//   start of the loss, and the record goes to the helper over a socket
//   (sent without blocking past the helper's wait).
//
// Alternate signal stacks (a stack overflow is handled only on a thread
// that has one): the thread that installs the handlers (the main thread, in
// all three programs), and every thread that holds a KRVCrashThreadStack
// (kravik/thread). The Qt programs' threads hold one when started through
// CRBase's CRThread::start (the plug-in program's pump "com.long" and its
// SIGTERM relay) or when they call CRThread::holdCrashStack (threads of a
// Qt pool or a QThread the program runs work on). Any other thread's stack
// overflow dies by SIGSEGV unreported: Qt's own threads, the reporter's
// freeze monitor (its shared workers hold one), the platform layers'
// watcher threads and the threads of the SDK and of the streaming library.

#include "krv_crash_capture.h"

#include <dirent.h>
#include <elf.h>
#include <setjmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "kravik/krv_config.h"
#include "kravik/krv_logger.h"
#include "krv_crash_arena.h"
#include "krv_crash_safe.h"
#include "krv_crash_unwinder.h"

extern char** environ;

namespace kravik::crash_arena {

namespace {

uint64_t* Words(KRVRawContext& context) { return reinterpret_cast<uint64_t*>(&context); }

}  // namespace

void PublishContext(Arena& arena, const KRVRawContext& made) {
  const int32_t next = 1 - (arena.contextIndex.load(std::memory_order_relaxed) & 1);
  arena.contextGeneration[next].fetch_add(1, std::memory_order_acq_rel);  // odd: being written
  // Release stores and acquire loads of the words instead of fences (which
  // ThreadSanitizer cannot follow): a reader that sees a word of this write
  // also sees the odd generation before it. Plain moves on x86 either way.
  const uint64_t* from = reinterpret_cast<const uint64_t*>(&made);
  uint64_t* to = Words(arena.context[next]);
  for (size_t i = 0; i < kContextWords; ++i) __atomic_store_n(&to[i], from[i], __ATOMIC_RELEASE);
  arena.contextGeneration[next].fetch_add(1, std::memory_order_release);  // even: whole
  arena.contextIndex.store(next, std::memory_order_release);
}

bool ReadContext(Arena& arena, KRVRawContext& out) {
  uint64_t* to = Words(out);
  // The published copy is written again only after two more setter calls:
  // a few attempts always suffice unless setters run without pause.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int32_t index = arena.contextIndex.load(std::memory_order_acquire) & 1;
    const uint32_t before = arena.contextGeneration[index].load(std::memory_order_acquire);
    if (before & 1u) continue;
    uint64_t* from = Words(arena.context[index]);
    for (size_t i = 0; i < kContextWords; ++i) to[i] = __atomic_load_n(&from[i], __ATOMIC_ACQUIRE);
    if (arena.contextGeneration[index].load(std::memory_order_relaxed) == before) return true;
  }
  std::memset(&out, 0, sizeof out);
  return false;
}

}  // namespace kravik::crash_arena

namespace kravik::crash_capture {

namespace {

using namespace kravik::crash_safe;
using crash_arena::Arena;

// Set while this thread walks a stack, so that a fault in the walk jumps back.
thread_local sigjmp_buf* t_walk_guard __attribute__((tls_model("initial-exec"))) = nullptr;

// The capture's debug lines: with the debug switch (an atomic load), one
// write of a fixed buffer to standard error, as the signal handler says
// its lines; the logger and the console store take locks and allocate.
bool DebugLines() { return KRVConstants::isDebugLogEnabled(); }
void SayDebug(const char* text) {
  if (!DebugLines()) return;
  LineBuffer line;
  line.add(text).writeLine(STDERR_FILENO);
}

// Walks the stack described by `context` into `out` (at most `max`
// addresses); the first address is the context's own instruction pointer.
uint32_t GuardedWalk(unw_context_t* context, bool signalFrame, uint64_t* out, uint32_t max) {
  const crash_unwinder::Functions& unwinder = crash_unwinder::Get();
  if (unwinder.initLocal2 == nullptr) return 0;
  sigjmp_buf jump;
  volatile uint32_t count = 0;
  // A walk may interrupt another on this thread (a live snapshot's request
  // during the capture's own walk): the outer walk gets its guard back.
  sigjmp_buf* const outer = t_walk_guard;
  sigset_t faults, old;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  sigprocmask(SIG_UNBLOCK, &faults, &old);
  if (sigsetjmp(jump, 0) == 0) {
    t_walk_guard = &jump;
    unw_cursor_t cursor;
    if (unwinder.initLocal2(&cursor, context, signalFrame ? UNW_INIT_SIGNAL_FRAME : 0) == 0) {
      do {
        unw_word_t ip = 0;
        if (unwinder.getReg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
        out[count] = ip;
        count = count + 1;
      } while (count < max && unwinder.step(&cursor) > 0);
    }
  }
  t_walk_guard = outer;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return count;
}

// Walks, cuts by the kept-frames rule and copies into the shared pool;
// `skip` innermost frames are left out (the capture's own).
void WalkIntoSlot(crash_arena::ThreadSlot& slot, unw_context_t* context, bool signalFrame, uint64_t* scratch,
                  uint32_t skip = 0) {
  Arena& arena = crash_arena::Get();
  uint32_t depth = GuardedWalk(context, signalFrame, scratch, crash_arena::kWalkFrames);
  if (skip > depth) skip = depth;
  Kept kept = KeptFrames(depth - skip, kKRVMaxFramesPerThread);
  kept.first += skip;
  uint32_t start = arena.poolUsed.fetch_add(kept.count);
  if (start + kept.count > static_cast<uint32_t>(crash_arena::kPoolFrames)) {
    slot.frameCount = 0;
    return;
  }
  for (uint32_t i = 0; i < kept.count; ++i) arena.pool[start + i] = scratch[kept.first + i];
  slot.poolStart = start;
  slot.frameCount = kept.count;
}

void FillRegisters(KRVRawHeader& header, const ucontext_t* context) {
  const greg_t* g = context->uc_mcontext.gregs;
  const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RBP, REG_RSP, REG_R8,
                       REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
  for (int i = 0; i < 18; ++i) header.registers[i] = static_cast<uint64_t>(g[order[i]]);
  uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  header.registers[18] = csgsfs & 0xffff;          // cs
  header.registers[19] = (csgsfs >> 32) & 0xffff;  // fs
  header.registers[20] = (csgsfs >> 16) & 0xffff;  // gs
  header.hasRegisters = 1;
}

// The threads of the process, the main thread first.
void ListThreads(Arena& arena) {
  arena.slotCount.store(0);
  pid_t pid = ::getpid();
  auto add = [&](pid_t tid) {
    uint32_t count = arena.slotCount.load(std::memory_order_relaxed);
    if (count >= static_cast<uint32_t>(crash_arena::kMaxThreads)) return;
    crash_arena::ThreadSlot& slot = arena.slots[count];
    slot.state.store(crash_arena::kSlotIdle, std::memory_order_relaxed);
    slot.frameCount = 0;
    slot.poolStart = 0;
    slot.name[0] = '\0';
    slot.tid.store(tid, std::memory_order_release);
    arena.slotCount.store(count + 1, std::memory_order_release);
  };
  add(pid);
  int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, arena.io, sizeof arena.io);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<struct dirent64*>(arena.io + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      pid_t tid = static_cast<pid_t>(ParseDecimal(entry->d_name));
      if (tid != pid) add(tid);
    }
  }
  ::close(fd);
}

void ReadThreadName(crash_arena::ThreadSlot& slot) {
  char path[64] = "/proc/self/task/";
  char number[24];
  FormatUnsigned(number, static_cast<uint64_t>(slot.tid.load(std::memory_order_relaxed)));
  Append(path, sizeof path, number);
  Append(path, sizeof path, "/comm");
  size_t n = ReadSmallFile(path, slot.name, sizeof slot.name);
  while (n > 0 && (slot.name[n - 1] == '\n' || slot.name[n - 1] == '\0')) slot.name[--n] = '\0';
}

// Reads the thread's status into `buffer`; false when it cannot be read.
bool ThreadBlocksSignal(pid_t tid, int signo, char* buffer, size_t size) {
  char path[64] = "/proc/self/task/";
  char number[24];
  FormatUnsigned(number, static_cast<uint64_t>(tid));
  Append(path, sizeof path, number);
  Append(path, sizeof path, "/status");
  if (ReadSmallFile(path, buffer, size) == 0) return false;
  return StatusBlocksSignal(buffer, signo);
}

// Offers the crashed thread's walk (from `context`, leaving out `skip`
// innermost frames) to whichever thread takes it first.
void OfferCrashedWalk(Arena& arena, pid_t self, ucontext_t* context, bool signalFrame, uint32_t skip) {
  for (uint32_t i = 0; i < arena.slotCount.load(std::memory_order_acquire); ++i) {
    crash_arena::ThreadSlot& slot = arena.slots[i];
    if (slot.tid.load(std::memory_order_relaxed) != self) continue;
    slot.state.store(crash_arena::kSlotRequested, std::memory_order_relaxed);
    arena.crashedSlot = i;
    arena.crashedContext = context;
    arena.crashedSignalFrame = signalFrame ? 1 : 0;
    arena.crashedSkip = skip;
    arena.crashedWalk.store(crash_arena::kCrashedWalkOffered, std::memory_order_release);
    return;
  }
}

// Walks the crashed thread's stack into its slot, unless another thread
// took that walk already (or none is offered), or this thread cannot walk
// (it is the one still loading libunwind).
void TakeCrashedWalk(Arena& arena, uint64_t* scratch) {
  if (crash_unwinder::Get().initLocal2 == nullptr) return;
  int32_t offered = crash_arena::kCrashedWalkOffered;
  if (!arena.crashedWalk.compare_exchange_strong(offered, crash_arena::kCrashedWalkTaken,
                                                 std::memory_order_acq_rel)) {
    return;
  }
  crash_arena::ThreadSlot& slot = arena.slots[arena.crashedSlot];
  WalkIntoSlot(slot, arena.crashedContext, arena.crashedSignalFrame != 0, scratch, arena.crashedSkip);
  slot.state.store(crash_arena::kSlotDone, std::memory_order_release);
}

// Asks every other thread to walk itself (the first to answer walks the
// crashed thread too); the number asked. Threads that block the thread
// signal (a sanitizer's or a library's own threads block everything) are
// not asked: they would only use up the wait.
uint32_t AskOtherThreads(Arena& arena, pid_t self) {
  pid_t pid = ::getpid();
  uint32_t asked = 0;
  for (uint32_t i = 0; i < arena.slotCount.load(std::memory_order_acquire); ++i) {
    crash_arena::ThreadSlot& slot = arena.slots[i];
    pid_t tid = slot.tid.load(std::memory_order_relaxed);
    if (tid == self) continue;
    if (ThreadBlocksSignal(tid, arena.threadSignal, arena.io, sizeof arena.io)) continue;
    slot.state.store(crash_arena::kSlotRequested, std::memory_order_release);
    if (::syscall(SYS_tgkill, pid, tid, arena.threadSignal) == 0) {
      ++asked;
    } else {
      slot.state.store(crash_arena::kSlotIdle, std::memory_order_release);
    }
  }
  return asked;
}

// Waits (bounded) until the asked threads are done, then takes the crashed
// walk off offer. A thread that took it walked it before its own stack, so
// it is done too. When every asked thread has answered and none took it
// (none was asked, or none could walk), this thread walks its own stack.
void AwaitWalks(Arena& arena, pid_t self, uint32_t asked) {
  const int64_t deadline = MonotonicMs() + arena.threadWaitMs;
  uint32_t done = 0;
  while (asked > 0) {
    done = 0;
    for (uint32_t i = 0; i < arena.slotCount.load(std::memory_order_acquire); ++i) {
      if (arena.slots[i].tid.load(std::memory_order_relaxed) == self) continue;
      if (arena.slots[i].state.load(std::memory_order_acquire) == crash_arena::kSlotDone) ++done;
    }
    if (done >= asked || MonotonicMs() >= deadline) break;
    SleepMicroseconds(200);
  }
  if (done >= asked) TakeCrashedWalk(arena, arena.walk);
  arena.crashedWalk.store(crash_arena::kCrashedWalkNone, std::memory_order_release);
}

// The build id note of the ELF image at `base`, read through checked reads.
void ReadBuildId(KRVRawImage& image, bool& isElf) {
  isElf = false;
  Elf64_Ehdr header;
  if (!ReadMemory(image.base, &header, sizeof header)) return;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return;
  isElf = true;
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 64) return;
  Elf64_Phdr phdrs[64];
  if (!ReadMemory(image.base + header.e_phoff, phdrs, sizeof(Elf64_Phdr) * header.e_phnum)) return;
  uint64_t bias = image.base;
  for (int i = 0; i < header.e_phnum; ++i) {
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_offset == 0) {
      bias = image.base - (phdrs[i].p_vaddr & ~static_cast<uint64_t>(0xfff));
      break;
    }
  }
  for (int i = 0; i < header.e_phnum; ++i) {
    if (phdrs[i].p_type != PT_NOTE) continue;
    uint8_t notes[1024];
    uint64_t size = phdrs[i].p_memsz < sizeof notes ? phdrs[i].p_memsz : sizeof notes;
    if (!ReadMemory(bias + phdrs[i].p_vaddr, notes, size)) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= size;) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes + at, sizeof note);
      uint64_t name_at = at + sizeof note;
      uint64_t desc_at = name_at + ((note.n_namesz + 3) & ~3u);
      uint64_t next = desc_at + ((note.n_descsz + 3) & ~3u);
      if (next > size) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0) {
        uint32_t n = note.n_descsz < sizeof image.buildId ? note.n_descsz : sizeof image.buildId;
        std::memcpy(image.buildId, notes + desc_at, n);
        image.buildIdSize = n;
        return;
      }
      at = next;
    }
  }
}

// One line of /proc/self/maps: "start-end perms offset dev inode path".
void TakeMapsLine(Arena& arena, char* line) {
  const char* p = line;
  uint64_t start = ParseHex(&p);
  if (*p != '-') return;
  ++p;
  uint64_t end = ParseHex(&p);
  if (*p != ' ') return;
  ++p;
  const char* perms = p;
  for (int i = 0; i < 4; ++i) {
    if (*p == '\0') return;
    ++p;
  }
  while (*p == ' ') ++p;
  uint64_t offset = ParseHex(&p);
  while (*p == ' ') ++p;
  while (*p != ' ' && *p != '\0') ++p;  // device
  while (*p == ' ') ++p;
  while (*p != ' ' && *p != '\0') ++p;  // inode
  while (*p == ' ') ++p;
  if (*p != '/') return;
  const char* path = p;
  bool executable = perms[2] == 'x';
  if (arena.imageCount > 0) {
    KRVRawImage& last = arena.images[arena.imageCount - 1];
    if (std::strcmp(last.path, path) == 0) {
      last.end = end;
      if (executable) last.textEnd = end - 1;
      return;
    }
  }
  if (offset != 0 || arena.imageCount >= static_cast<uint32_t>(crash_arena::kMaxImages)) return;
  KRVRawImage& image = arena.images[arena.imageCount++];
  std::memset(&image, 0, sizeof image);
  image.base = start;
  image.end = end;
  image.textEnd = executable ? end - 1 : 0;
  Copy(image.path, sizeof image.path, path);
}

void ListImages(Arena& arena) {
  arena.imageCount = 0;
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t used = 0;
  for (;;) {
    ssize_t n = ::read(fd, arena.io + used, sizeof arena.io - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    bool finished = n <= 0;
    if (n > 0) used += static_cast<size_t>(n);
    size_t begin = 0;
    for (size_t i = 0; i < used; ++i) {
      if (arena.io[i] != '\n') continue;
      arena.io[i] = '\0';
      TakeMapsLine(arena, arena.io + begin);
      begin = i + 1;
    }
    if (finished) {
      if (begin < used) {
        arena.io[used] = '\0';
        TakeMapsLine(arena, arena.io + begin);
      }
      break;
    }
    if (begin == 0 && used >= sizeof arena.io - 1) {
      used = 0;  // a line longer than the buffer: dropped
      continue;
    }
    std::memmove(arena.io, arena.io + begin, used - begin);
    used -= begin;
  }
  ::close(fd);
  // Keep the ELF images only (fonts and other mapped files are not images).
  uint32_t kept = 0;
  for (uint32_t i = 0; i < arena.imageCount; ++i) {
    bool is_elf = false;
    ReadBuildId(arena.images[i], is_elf);
    if (!is_elf) continue;
    if (kept != i) arena.images[kept] = arena.images[i];
    ++kept;
  }
  arena.imageCount = kept;
}

// Writes `size` bytes to `fd` before `deadline` (monotonic ms; 0: none).
using ChunkWriter = bool (*)(int fd, const void* data, size_t size, int64_t deadline);

bool WriteChunk(int fd, const void* data, size_t size, int64_t) { return WriteAll(fd, data, size); }

// To the helper's socket: never blocks past the deadline (a helper that
// stops reading must not keep the process from dying), and no SIGPIPE when
// the helper is gone.
bool SendChunk(int fd, const void* data, size_t size, int64_t deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    struct pollfd wait = {fd, POLLOUT, 0};
    ::poll(&wait, 1, static_cast<int>(left));
  }
  return true;
}

// The record's bytes, in order: header, threads with their frames, images,
// the log ring.
bool EmitRecord(Arena& arena, int fd, ChunkWriter put, int64_t deadline) {
  KRVRawHeader& header = arena.header;
  uint64_t log_head = arena.logHead.load(std::memory_order_acquire);
  uint64_t log_bytes = log_head < static_cast<uint64_t>(crash_arena::kLogRingBytes) ? log_head : crash_arena::kLogRingBytes;
  header.threadCount = arena.slotCount.load(std::memory_order_acquire);
  header.imageCount = arena.imageCount;
  header.logBytes = static_cast<uint32_t>(log_bytes);
  bool ok = put(fd, &header, sizeof header, deadline);
  for (uint32_t i = 0; ok && i < arena.slotCount.load(std::memory_order_acquire); ++i) {
    crash_arena::ThreadSlot& slot = arena.slots[i];
    KRVRawThread thread;
    std::memset(&thread, 0, sizeof thread);
    thread.tid = slot.tid.load(std::memory_order_relaxed);
    thread.crashed = thread.tid == header.crashedTid ? 1 : 0;
    thread.walked = slot.state.load(std::memory_order_acquire) == crash_arena::kSlotDone ? 1 : 0;
    thread.frameCount = thread.walked ? slot.frameCount : 0;
    std::memcpy(thread.name, slot.name, sizeof thread.name);
    ok = put(fd, &thread, sizeof thread, deadline) &&
         put(fd, arena.pool + slot.poolStart, sizeof(uint64_t) * thread.frameCount, deadline);
  }
  if (ok && arena.imageCount > 0) ok = put(fd, arena.images, sizeof(KRVRawImage) * arena.imageCount, deadline);
  if (ok && log_bytes > 0) {
    uint64_t start = log_head - log_bytes;
    for (uint64_t done = 0; ok && done < log_bytes;) {
      uint64_t at = (start + done) % crash_arena::kLogRingBytes;
      uint64_t run = crash_arena::kLogRingBytes - at;
      if (run > log_bytes - done) run = log_bytes - done;
      ok = put(fd, arena.logRing + at, run, deadline);
      done += run;
    }
  }
  return ok;
}

// A program name as part of a file name.
void AppendFileNamePart(char* out, size_t size, const char* name) {
  char part[65];
  size_t n = 0;
  for (; name[n] != '\0' && n + 1 < sizeof part; ++n) {
    char c = name[n];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    part[n] = plain ? c : '_';
  }
  part[n] = '\0';
  Append(out, size, part);
}

// "<folder>/crash-<pid>-<ms>" and its endings: ".part" while written,
// ".krvraw" once whole, and "-<program>.krvlost" for a record that could
// not be written.
void NameRecordFiles(Arena& arena) {
  const KRVRawHeader& header = arena.header;
  char number[24];
  Copy(arena.partPath, sizeof arena.partPath, arena.recordFolder);
  Append(arena.partPath, sizeof arena.partPath, "/crash-");
  FormatUnsigned(number, static_cast<uint64_t>(header.pid));
  Append(arena.partPath, sizeof arena.partPath, number);
  Append(arena.partPath, sizeof arena.partPath, "-");
  FormatUnsigned(number, static_cast<uint64_t>(header.timeMs));
  Append(arena.partPath, sizeof arena.partPath, number);
  Copy(arena.recordPath, sizeof arena.recordPath, arena.partPath);
  Copy(arena.lostPath, sizeof arena.lostPath, arena.partPath);
  Append(arena.partPath, sizeof arena.partPath, ".part");
  Append(arena.recordPath, sizeof arena.recordPath, ".krvraw");
  Append(arena.lostPath, sizeof arena.lostPath, "-");
  AppendFileNamePart(arena.lostPath, sizeof arena.lostPath,
                     header.context.processName[0] != '\0' ? header.context.processName : "program");
  Append(arena.lostPath, sizeof arena.lostPath, ".krvlost");
}

// The record as a file; 0, or the error that kept it from being written.
int WriteRecord(Arena& arena) {
  int fd = ::open(arena.partPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int error = 0;
  if (!EmitRecord(arena, fd, WriteChunk, 0)) error = errno != 0 ? errno : EIO;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  if (error == 0 && ::rename(arena.partPath, arena.recordPath) != 0) error = errno;
  if (error != 0) {
    ::unlink(arena.partPath);
    return error;
  }
  int folder = ::open(arena.recordFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

bool HelperRunnable(Arena& arena) { return arena.helperPath[0] != '\0' && ::access(arena.helperPath, X_OK) == 0; }

// Starts the helper with `argv` (its standard input `input` when >= 0).
pid_t StartHelper(Arena& arena, char* const argv[], int input) {
  pid_t child = _Fork();
  if (child == 0) {
    if (input >= 0 && ::dup2(input, STDIN_FILENO) < 0) ::_exit(127);
    // The helper starts as a program started from a shell would: nothing
    // blocked (the program blocks its stop signals in every thread) and
    // nothing ignored (an ignored signal stays ignored across execve), the
    // C library's own signals included.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signo = 1; signo <= kLastSignal; ++signo) {
      if (IsSignalIgnored(signo)) SetSignalIgnored(signo, false);
    }
    ::execve(arena.helperPath, argv, environ);
    ::_exit(127);
  }
  return child;
}

// Waits for the helper until `deadline` (monotonic ms).
void AwaitHelper(pid_t child, int64_t deadline) {
  if (child < 0) return;
  for (;;) {
    int status = 0;
    pid_t done = ReapChildNoHang(child, &status);
    if (done == child || (done < 0 && errno != EINTR)) return;
    if (MonotonicMs() >= deadline) return;
    SleepMicroseconds(1000);
  }
}

// Starts the helper on the written record and waits for it a bounded time.
void RunHelper(Arena& arena) {
  if (!HelperRunnable(arena)) return;
  char* argv[] = {arena.helperPath, arena.recordPath, nullptr};
  AwaitHelper(StartHelper(arena, argv, -1), MonotonicMs() + arena.helperWaitMs);
}

// The record could not be written (a full disk, most often): said on
// standard error; an empty marker (a name needs no room for data) tells
// the next start of the loss; the helper gets the record over a socket and
// keeps it until it can be written or sent.
void HandOverUnwritten(Arena& arena, int error) {
  const bool helper = HelperRunnable(arena);
  LineBuffer line;
  line.add("[Kravik][Error] The crash record could not be written (")
      .add(ErrorText(error))
      .add(helper ? "): it goes to the crash helper" : "): the crash is not reported");
  line.writeLine(STDERR_FILENO);
  int marker = ::open(arena.lostPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (marker >= 0) ::close(marker);
  if (!helper) return;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  char stdin_flag[] = "--stdin";
  char* argv[] = {arena.helperPath, stdin_flag, arena.recordPath, arena.lostPath, nullptr};
  pid_t child = StartHelper(arena, argv, pair[1]);
  ::close(pair[1]);
  const int64_t deadline = MonotonicMs() + arena.helperWaitMs;
  if (child > 0) EmitRecord(arena, pair[0], SendChunk, deadline);
  ::close(pair[0]);  // the helper reads to the end
  AwaitHelper(child, deadline);
}

}  // namespace

Kept KeptFrames(uint32_t depth, uint32_t keep) {
  if (depth >= 800 && depth > keep) return {depth - keep, keep};
  return {0, depth < keep ? depth : keep};
}

bool HasFaultAddress(int signo, int code) {
  if (code <= 0) return false;  // sent by kill, tgkill, sigqueue or abort
  return signo == SIGSEGV || signo == SIGBUS || signo == SIGILL || signo == SIGFPE || signo == SIGTRAP;
}

int ThreadSignal() { return crash_arena::Get().threadSignal; }

bool HasCrashIncident() { return crash_arena::PhaseOf(crash_arena::Get().state.load()) != crash_arena::kIdle; }

int32_t CapturedKind() {
  Arena& arena = crash_arena::Get();
  return crash_arena::PhaseOf(arena.state.load()) == crash_arena::kCaptured ? arena.header.kind : 0;
}

void LeaveGuardedWalk() {
  if (t_walk_guard != nullptr) siglongjmp(*t_walk_guard, 1);
}

// Live snapshot requests of this process. A request that timed out stays
// here for good, as it is never freed.
constexpr int kLiveSnapshots = 64;
static std::atomic<SnapshotRequest*> g_live_snapshots[kLiveSnapshots];

static bool IsLiveSnapshot(const SnapshotRequest* request) {
  if (request == nullptr) return false;
  for (const auto& live : g_live_snapshots) {
    if (live.load(std::memory_order_acquire) == request) return true;
  }
  return false;
}

void ThreadSignalHandler(int, siginfo_t* info, void* context) {
  int saved_errno = errno;
  Arena& arena = crash_arena::Get();
  // A live snapshot's request carries its slot in the signal's value.
  if (info != nullptr && info->si_code == SI_QUEUE && info->si_pid == ::getpid() && context != nullptr) {
    auto* request = static_cast<SnapshotRequest*>(info->si_value.sival_ptr);
    if (!IsLiveSnapshot(request) || !request->sent.load(std::memory_order_acquire)) {
      errno = saved_errno;
      return;
    }
    uint64_t scratch[crash_arena::kWalkFrames];
    uint32_t depth = GuardedWalk(static_cast<unw_context_t*>(context), true, scratch, crash_arena::kWalkFrames);
    Kept kept = KeptFrames(depth, kKRVMaxFramesPerThread);
    for (uint32_t i = 0; i < kept.count; ++i) request->frames[i] = scratch[kept.first + i];
    request->count = kept.count;
    request->done.store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  // Only this process's own capture asks; anything else is ignored.
  if (info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid() && context != nullptr) {
    pid_t self = CurrentTid();
    for (uint32_t i = 0; i < arena.slotCount.load(std::memory_order_acquire); ++i) {
      crash_arena::ThreadSlot& slot = arena.slots[i];
      if (slot.tid.load(std::memory_order_acquire) != self) continue;
      if (slot.state.load(std::memory_order_acquire) != crash_arena::kSlotRequested) break;
      uint64_t scratch[crash_arena::kWalkFrames];
      TakeCrashedWalk(arena, scratch);
      WalkIntoSlot(slot, static_cast<unw_context_t*>(context), true, scratch);
      slot.state.store(crash_arena::kSlotDone, std::memory_order_release);
      break;
    }
  }
  errno = saved_errno;
}

Outcome Capture(const Event& event) {
  SayDebug("[Kravik][Info] Handle the crash scene in callback");
  Arena& arena = crash_arena::Get();
  pid_t self = CurrentTid();
  uint64_t expected = crash_arena::StateWord(crash_arena::kIdle, 0);
  if (!arena.state.compare_exchange_strong(expected, crash_arena::StateWord(crash_arena::kCapturing, self))) {
    if (crash_arena::OwnerOf(expected) == self) {
      return crash_arena::PhaseOf(expected) == crash_arena::kCapturing ? Outcome::kNested : Outcome::kAlreadyCaptured;
    }
    // Another thread captures: wait (bounded) until it is done.
    int64_t deadline = MonotonicMs() + 10000;
    while (crash_arena::PhaseOf(arena.state.load()) == crash_arena::kCapturing && MonotonicMs() < deadline) {
      SleepMicroseconds(1000);
    }
    return Outcome::kAlreadyCaptured;
  }
  if (!arena.prepared.load()) {  // nothing ready to write into: the signal goes on as it would have
    arena.state.store(crash_arena::StateWord(crash_arena::kCaptured, self));
    return Outcome::kAlreadyCaptured;
  }

  KRVRawHeader& header = arena.header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.magic, kKRVRawMagic, sizeof header.magic);
  header.version = kKRVRawVersion;
  header.headerSize = sizeof header;
  header.pid = ::getpid();
  header.parentPid = ::getppid();
  header.crashedTid = self;
  header.kind = event.kind;
  header.timeMs = WallClockMs();
  header.signo = event.signo;
  header.debugLog = DebugLines() ? 1 : 0;
  if (event.info != nullptr) {
    header.code = event.info->si_code;
    if (HasFaultAddress(event.signo, event.info->si_code)) {
      header.hasFaultAddress = 1;
      header.faultAddress = reinterpret_cast<uint64_t>(event.info->si_addr);
    }
  }
  Copy(header.exceptionName, sizeof header.exceptionName, event.exceptionName);
  Copy(header.exceptionReason, sizeof header.exceptionReason, event.exceptionReason);
  for (uint32_t i = 0; i < event.throwFrameCount && i < static_cast<uint32_t>(kKRVMaxThrowFrames); ++i) {
    header.throwFrames[i] = event.throwFrames[i];
    header.throwFrameCount = i + 1;
  }
  crash_arena::ReadContext(arena, header.context);
  ReadSmallFile("/proc/self/stat", header.processStat, sizeof header.processStat);
  ReadSmallFile("/proc/self/statm", header.processStatm, sizeof header.processStatm);
  // The reporter's own logging falls silent while the process dies (an
  // atomic store, like everything here).
  KRVLogger::setLogUrgentMode(true);

  // The crashing thread's own state: the signal's context, or now (kept in
  // the arena: another thread walks from it).
  ucontext_t* context = event.context;
  bool signal_frame = context != nullptr;
  if (context == nullptr) {
    const crash_unwinder::Functions& unwinder = crash_unwinder::Get();
    if (unwinder.getcontext != nullptr) {
      unwinder.getcontext(&arena.ownContext);
    } else {
      std::memset(&arena.ownContext, 0, sizeof arena.ownContext);
    }
    context = &arena.ownContext;
  }
  FillRegisters(header, context);

  arena.poolUsed.store(0);
  ListThreads(arena);
  // Taken here (an exception): this routine and the terminate handler are not the crash's.
  OfferCrashedWalk(arena, self, context, signal_frame, signal_frame ? 0 : 2);
  AwaitWalks(arena, self, AskOtherThreads(arena, self));
  for (uint32_t i = 0; i < arena.slotCount.load(std::memory_order_acquire); ++i) ReadThreadName(arena.slots[i]);
  ListImages(arena);
  if (DebugLines()) {
    LineBuffer line;
    line.add("[Kravik][Debug] Load ").addDecimal(arena.imageCount).add(" binary images").writeLine(STDERR_FILENO);
  }
  SayDebug("[Kravik][Info] Handle the crash scene done.");

  NameRecordFiles(arena);
  const int error = WriteRecord(arena);
  if (error == 0) {
    RunHelper(arena);
  } else {
    HandOverUnwritten(arena, error);
  }
  // The signal handler puts the previous actions back once this returns
  // (for an exception, at the abort that follows it).
  SayDebug("[Kravik][Info] Uninstalling crash handler.");
  arena.state.store(crash_arena::StateWord(crash_arena::kCaptured, self));
  return Outcome::kCaptured;
}

bool RequestSnapshot(pid_t tid, SnapshotRequest* request) {
  Arena& arena = crash_arena::Get();
  if (!arena.prepared.load() || arena.threadSignal == 0) return false;
  char status[4096];
  if (ThreadBlocksSignal(tid, arena.threadSignal, status, sizeof status)) return false;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = arena.threadSignal;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_ptr = request;
  std::atomic<SnapshotRequest*>* place = nullptr;
  for (auto& live : g_live_snapshots) {
    SnapshotRequest* empty = nullptr;
    if (live.compare_exchange_strong(empty, request, std::memory_order_acq_rel)) {
      place = &live;
      break;
    }
  }
  if (place == nullptr) return false;
  request->sent.store(true, std::memory_order_release);
  if (::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), tid, arena.threadSignal, &info) == 0) return true;
  place->store(nullptr, std::memory_order_release);
  return false;
}

void ForgetSnapshot(SnapshotRequest* request) {
  for (auto& live : g_live_snapshots) {
    SnapshotRequest* expected = request;
    live.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  }
}

bool StatusBlocksSignal(const char* status, int signo) {
  if (signo < 1 || signo > 64) return false;
  static constexpr char kKey[] = "SigBlk:";
  for (const char* line = status; *line != '\0';) {
    if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
      const char* at = line + sizeof kKey - 1;
      while (*at == ' ' || *at == '\t') ++at;
      uint64_t mask = ParseHex(&at);
      return (mask >> (signo - 1)) & 1u;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return false;
}

}  // namespace kravik::crash_capture
