// What the crash handler finds ready: the arena, the record folder, the
// helper's path, the thread signal, libunwind (loaded and set up in the
// background, see krv_crash_unwinder.h), and the context the report
// carries. Runs in ordinary code at installation and from the context
// setters.
//
// The arena and the alternate stacks are mapped here but not touched: a
// program that never crashes never pays for their pages. The handler's
// first write to such a page is a fault the kernel serves with a zeroed
// page, without running any code of the process, so it is safe there.

#include <libgen.h>
#include <sys/mman.h>
#include <unistd.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "kravik/krv_crash_handler.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_worker_pool.h"
#include "krv_crash_arena.h"
#include "krv_crash_capture.h"
#include "krv_crash_safe.h"
#include "krv_crash_unwinder.h"
#include "krv_files.h"

namespace kravik {

namespace crash_arena {

namespace {
// Constant-initialized: no guard, so a handler may reach it at any time.
constinit Arena g_arena{};
}  // namespace

Arena& Get() { return g_arena; }

}  // namespace crash_arena

namespace crash_unwinder {

namespace {

enum LoadState : int { kNotAsked = 0, kLoading = 1, kLoaded = 2, kFailed = 3 };
// Constant-initialized: a handler may read them at any time. The functions
// are written once, before the state says kLoaded (release), and read only
// after it did (acquire).
constinit Functions g_functions{};
constinit const Functions g_none{};
constinit std::atomic<int> g_state{kNotAsked};
constinit std::atomic<pid_t> g_loader{0};
constexpr int64_t kLoadWaitMs = 1000;

bool LoadLibrary() {
  void* library = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  Functions f{};
  f.getcontext = reinterpret_cast<decltype(f.getcontext)>(::dlsym(library, "_Ux86_64_getcontext"));
  f.initLocal2 = reinterpret_cast<decltype(f.initLocal2)>(::dlsym(library, "_ULx86_64_init_local2"));
  f.step = reinterpret_cast<decltype(f.step)>(::dlsym(library, "_ULx86_64_step"));
  f.getReg = reinterpret_cast<decltype(f.getReg)>(::dlsym(library, "_ULx86_64_get_reg"));
  if (!f.getcontext || !f.initLocal2 || !f.step || !f.getReg) return false;
  g_functions = f;
  return true;
}

// libunwind sets itself up on first use (a lock, its caches and memory
// pools): done here, before a crash needs it. One step does it; the rest of
// a stack would only read the unwind tables of its own frames.
void WarmUp(const Functions& unwinder) {
  unw_context_t context;
  unw_cursor_t cursor;
  unwinder.getcontext(&context);
  if (unwinder.initLocal2(&cursor, &context, 0) == 0) unwinder.step(&cursor);
}

}  // namespace

void LoadInBackground() {
  int expected = kNotAsked;
  if (!g_state.compare_exchange_strong(expected, kLoading)) return;
  KRVWorkerPool::shared().submit([] {
    g_loader.store(crash_safe::CurrentTid());
    const bool loaded = LoadLibrary();
    // Loaded only once set up: libunwind's first use initialises its
    // globals unguarded, and a crash walk beside it would read them half
    // written (a crash meanwhile waits for this, as for the load).
    if (loaded) WarmUp(g_functions);
    g_state.store(loaded ? kLoaded : kFailed, std::memory_order_release);
    g_loader.store(0);
    if (!loaded) KRVPrint("[Kravik][Error] libunwind could not be loaded: crash reports carry no stacks");
  });
}

const Functions& Get() {
  if (g_state.load(std::memory_order_acquire) == kLoading && g_loader.load() != crash_safe::CurrentTid()) {
    const int64_t deadline = crash_safe::MonotonicMs() + kLoadWaitMs;
    while (g_state.load(std::memory_order_acquire) == kLoading && crash_safe::MonotonicMs() < deadline) {
      crash_safe::SleepMicroseconds(200);
    }
  }
  return g_state.load(std::memory_order_acquire) == kLoaded ? g_functions : g_none;
}

}  // namespace crash_unwinder

namespace {

constexpr size_t kAltStackBytes = KRVCrashThreadStack::kStackBytes;
constexpr int kDefaultHelperWaitMs = 1500;
constexpr int kDefaultThreadWaitMs = 1000;

std::mutex g_prepare_mutex;
std::mutex g_context_mutex;
std::mutex g_log_mutex;

std::string DefaultRecordFolder() {
  return files::HomeFolder() + "/Library/Application Support/com.brinmoor.kravik/v1/KRVDataManager/CrashRaw";
}

std::string DefaultHelperPath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return std::string(::dirname(path)) + "/kravik-crash-helper";
}

// The first real-time signal from SIGRTMIN + 4 that nobody handles.
int FreeRealTimeSignal() {
  for (int signo = SIGRTMIN + 4; signo <= SIGRTMAX; ++signo) {
    struct sigaction current;
    if (::sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) return signo;
  }
  return SIGRTMIN + 4;
}

// The calling thread's alternate stack, when it has none: memory of its
// own, since two threads on one alternate stack overwrite each other's
// handlers when they crash together. Mapped, not allocated: it stays in use
// for the thread's life. 0, or the error of the call that failed.
int EnsureAltStack() {
  stack_t current;
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackBytes) {
    return 0;
  }
  KRVDebugPrint("[Kravik][Debug] Allocating signal stack area.");
  void* memory = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return errno;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  stack.ss_flags = 0;
  KRVDebugPrint("[Kravik][Debug] Setting signal stack area.");
  if (::sigaltstack(&stack, nullptr) != 0) {
    const int error = errno;
    ::munmap(memory, kAltStackBytes);
    return error;
  }
  return 0;
}

template <class Change>
void UpdateContext(Change change) {
  std::lock_guard<std::mutex> lock(g_context_mutex);
  crash_arena::Arena& arena = crash_arena::Get();
  // Only setters write, one at a time under the lock: the published copy
  // can be read plainly here.
  KRVRawContext made = arena.context[arena.contextIndex.load(std::memory_order_relaxed) & 1];
  change(made);
  crash_arena::PublishContext(arena, made);
}

template <size_t N>
void SetText(char (&field)[N], const std::string& value) {
  crash_safe::Copy(field, N, value.c_str());
}

void FillDefaults() {
  KRVBundle& bundle = KRVBundle::currentBundle();
  const std::string id = bundle.bundleIdentifier(), name = bundle.processName(),
                    version = bundle.fullBundleVersion();
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string folder = n > 0 ? std::string(::dirname((exe[n] = '\0', exe))) : std::string();
  UpdateContext([&](KRVRawContext& c) {
    if (c.bundleId[0] == '\0') SetText(c.bundleId, id);
    if (c.processName[0] == '\0') SetText(c.processName, name);
    if (c.appVersion[0] == '\0') SetText(c.appVersion, version);
    if (c.resourcePath[0] == '\0') SetText(c.resourcePath, folder);
  });
}

}  // namespace

namespace crash_capture {

int Prepare() {
  std::lock_guard<std::mutex> lock(g_prepare_mutex);
  crash_arena::Arena& arena = crash_arena::Get();
  if (const int error = EnsureAltStack(); error != 0) return error;
  if (arena.prepared.load()) return 0;
  if (arena.recordFolder[0] == '\0') crash_safe::Copy(arena.recordFolder, sizeof arena.recordFolder, DefaultRecordFolder().c_str());
  if (arena.helperPath[0] == '\0') crash_safe::Copy(arena.helperPath, sizeof arena.helperPath, DefaultHelperPath().c_str());
  files::MakeFolders(arena.recordFolder);
  if (arena.helperWaitMs <= 0) arena.helperWaitMs = kDefaultHelperWaitMs;
  if (arena.threadWaitMs <= 0) arena.threadWaitMs = kDefaultThreadWaitMs;
  arena.threadSignal = FreeRealTimeSignal();
  crash_unwinder::LoadInBackground();
  FillDefaults();
  arena.prepared.store(true);
  return 0;
}

}  // namespace crash_capture

void KRVCrashCapture::setRecordFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_prepare_mutex);
  crash_arena::Arena& arena = crash_arena::Get();
  crash_safe::Copy(arena.recordFolder, sizeof arena.recordFolder, folder.c_str());
  files::MakeFolders(folder);
}

void KRVCrashCapture::setHelperPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_prepare_mutex);
  crash_arena::Arena& arena = crash_arena::Get();
  crash_safe::Copy(arena.helperPath, sizeof arena.helperPath, path.c_str());
}

std::string KRVCrashCapture::recordFolder() {
  std::lock_guard<std::mutex> lock(g_prepare_mutex);
  crash_arena::Arena& arena = crash_arena::Get();
  return arena.recordFolder[0] != '\0' ? std::string(arena.recordFolder) : DefaultRecordFolder();
}

std::string KRVCrashCapture::helperPath() {
  std::lock_guard<std::mutex> lock(g_prepare_mutex);
  crash_arena::Arena& arena = crash_arena::Get();
  return arena.helperPath[0] != '\0' ? std::string(arena.helperPath) : DefaultHelperPath();
}

void KRVCrashCapture::setHelperWaitMs(int milliseconds) { crash_arena::Get().helperWaitMs = milliseconds; }

void KRVCrashCapture::setThreadWaitMs(int milliseconds) { crash_arena::Get().threadWaitMs = milliseconds; }

bool KRVCrashCapture::hasCrashIncident() { return crash_capture::HasCrashIncident(); }

void KRVCrashContext::setUserId(const std::string& v) { UpdateContext([&](KRVRawContext& c) { SetText(c.userId, v); }); }
void KRVCrashContext::setDeviceId(const std::string& v) { UpdateContext([&](KRVRawContext& c) { SetText(c.deviceId, v); }); }
void KRVCrashContext::setSessionId(const std::string& v) { UpdateContext([&](KRVRawContext& c) { SetText(c.sessionId, v); }); }
void KRVCrashContext::setAppKey(const std::string& v) { UpdateContext([&](KRVRawContext& c) { SetText(c.appKey, v); }); }
void KRVCrashContext::setBundleIdentifier(const std::string& v) {
  UpdateContext([&](KRVRawContext& c) { SetText(c.bundleId, v); });
}
void KRVCrashContext::setProcessName(const std::string& v) {
  UpdateContext([&](KRVRawContext& c) { SetText(c.processName, v); });
}
void KRVCrashContext::setAppVersion(const std::string& v) {
  UpdateContext([&](KRVRawContext& c) { SetText(c.appVersion, v); });
}
void KRVCrashContext::setSdkVersion(const std::string& v) {
  UpdateContext([&](KRVRawContext& c) { SetText(c.sdkVersion, v); });
}
void KRVCrashContext::setLastPage(const std::string& v) {
  // A crash report wants the latest lines: cut whole lines from the front.
  size_t start = 0;
  while (v.size() - start >= sizeof(KRVRawContext::lastPage)) {
    size_t newline = v.find('\n', start);
    start = newline == std::string::npos ? v.size() - (sizeof(KRVRawContext::lastPage) - 1) : newline + 1;
  }
  UpdateContext([&](KRVRawContext& c) { SetText(c.lastPage, v.substr(start)); });
}
void KRVCrashContext::setLastSession(const KRVRawLastSession& lastSession) {
  UpdateContext([&](KRVRawContext& c) { c.lastSession = lastSession; });
}
void KRVCrashContext::setComponents(const std::string& v) {
  UpdateContext([&](KRVRawContext& c) { SetText(c.components, v); });
}
void KRVCrashContext::setResourcePath(const std::string& v) {
  UpdateContext([&](KRVRawContext& c) { SetText(c.resourcePath, v); });
}
void KRVCrashContext::setSdkStartTime(int64_t milliseconds) {
  UpdateContext([&](KRVRawContext& c) { c.sdkStartTimeMs = milliseconds; });
}

void KRVCrashContext::setTag(uint64_t tag) {
  UpdateContext([&](KRVRawContext& c) {
    c.tag = tag;
    c.hasTag = 1;
  });
}

void KRVCrashContext::setUserValues(const std::vector<std::pair<std::string, std::string>>& values) {
  UpdateContext([&](KRVRawContext& c) {
    uint32_t count = 0;
    for (const auto& [key, value] : values) {
      if (count == static_cast<uint32_t>(kKRVMaxContextUserValues)) break;
      SetText(c.userValues[count].key, key);
      SetText(c.userValues[count].value, value);
      ++count;
    }
    for (uint32_t i = count; i < static_cast<uint32_t>(kKRVMaxContextUserValues); ++i) c.userValues[i] = {};
    c.userValueCount = count;
  });
}

void KRVCrashContext::setLastLifecycleEvent(int64_t event) {
  UpdateContext([&](KRVRawContext& c) { c.lastLifecycleEvent = static_cast<int32_t>(event); });
}

void KRVCrashContext::setNetworkAPN(const std::string& v) {
  UpdateContext([&](KRVRawContext& c) { SetText(c.networkAPN, v); });
}

void KRVCrashContext::setSymbolicationOnDevice(bool enabled) {
  UpdateContext([&](KRVRawContext& c) { c.rawStackLines = enabled ? 0 : 1; });
}

void KRVCrashContext::setExcludeFilter(const std::vector<std::string>& modules) {
  std::string joined;
  for (const std::string& m : modules) {
    if (m.empty() || m.find('\n') != std::string::npos) continue;
    joined += m + "\n";
  }
  UpdateContext([&](KRVRawContext& c) { SetText(c.excludeFilter, joined); });
}

void KRVCrashContext::appendLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  crash_arena::Arena& arena = crash_arena::Get();
  uint64_t head = arena.logHead.load(std::memory_order_relaxed);
  auto put = [&](char c) { arena.logRing[head++ % crash_arena::kLogRingBytes] = c; };
  for (char c : line) put(c);
  put('\n');
  arena.logHead.store(head, std::memory_order_release);
}

}  // namespace kravik
