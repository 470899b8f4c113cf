/*
 * Turns raw return addresses into stack frames and text lines, and collects the stacks of running
 * threads on demand. For a full report each thread is asked in turn for its own addresses; these
 * are resolved through dladdr, with the file's own symbol table as a fallback, and the modules met
 * on the way decide which loaded images are listed. The snapshot wait is shared by all callers,
 * and the symbol cache is shared under a lock. Live stacks are refused once hasCrashIncident
 * reports a crash.
 */
#include "kravik/krv_crash_scene.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_helper.h"
#include "krv_crash_capture.h"
#include "kravik/krv_crash_symbols.h"

namespace kravik {

namespace {

// Eighteen columns counting the 0x, so 0x1000 gives 0x0000000000001000. Zero gets no 0x from
// printf's # flag and comes out as eighteen zeros, which keeps the width.
std::string Hex18(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%#018llx", static_cast<unsigned long long>(value));
  return text;
}

// "%-2d", then the module padded to 30 columns (or 30 blanks without one),
// then " %#018llx " of the address.
std::string FrameHead(const KRVStackFrame& frame) {
  char index[16];
  std::snprintf(index, sizeof index, "%-2u", frame.index);
  std::string out = index;
  if (!frame.module.empty()) {
    out += " " + frame.module;
    if (frame.module.size() < 30) out += std::string(30 - frame.module.size(), ' ');
  } else {
    out += std::string(30, ' ');
  }
  out += " " + Hex18(frame.loadAddress) + " ";
  return out;
}

std::string BaseAndOffset(const KRVStackFrame& frame) {
  return Hex18(frame.baseAddress) + " + " + std::to_string(frame.offset);
}

template <class Text>
std::vector<std::string> Lines(const std::vector<KRVStackFrame>& frames, Text text) {
  std::vector<std::string> out;
  out.reserve(frames.size());
  for (const KRVStackFrame& f : frames) out.push_back(text(f));
  return out;
}

// The main thread goes in first, whatever order the directory has, so it gets index 0 in a report;
// the loop then skips it. If /proc/self/task cannot be opened, the list still holds the main
// thread.
std::vector<pid_t> ListThreadIds() {
  std::vector<pid_t> out;
  pid_t pid = ::getpid();
  out.push_back(pid);
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid != pid) out.push_back(tid);
    }
    ::closedir(dir);
  }
  return out;
}

std::string ThreadName(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
  std::string name;
  if (FILE* f = std::fopen(path, "re")) {
    char text[64] = {0};
    if (std::fgets(text, sizeof text, f) != nullptr) name = text;
    std::fclose(f);
  }
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The longest wait in milliseconds for one thread, not for a whole report: at 200, ten silent
// threads cost about two seconds.
std::atomic<int> g_snapshot_wait_ms{200};

// One thread's stack, walked by the thread itself; nothing when it does not
// answer within the wait (the request is then left to it, never freed).
std::optional<std::vector<uint64_t>> SnapshotOf(pid_t tid) {
  // On the heap because the other thread may still write into it after this function has returned.
  // It is freed only when the request was refused or the answer is complete.
  auto* request = new crash_capture::SnapshotRequest();
  if (!crash_capture::RequestSnapshot(tid, request)) {
    delete request;
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_snapshot_wait_ms.load());
  while (!request->done.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;  // left to the late answer
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::vector<uint64_t> frames(request->frames, request->frames + request->count);
  crash_capture::ForgetSnapshot(request);
  delete request;
  return frames;
}

// The symbol around `address` from the image file's own symbol table
// (read once per file): the name and its address in memory.
std::optional<std::pair<std::string, uint64_t>> FileSymbol(std::string path, uint64_t base, uint64_t address) {
  static std::mutex mutex;
  static ElfSymbolCache* cache = new ElfSymbolCache();
  // dladdr can name the main program the way it was started, for instance ./app, which need not
  // lead to the file from the current directory. The target of /proc/self/exe is used instead.
  if (path.find('/') == std::string::npos || path[0] != '/') {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::nullopt;
    path.assign(exe, static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> lock(mutex);
  const ElfSymbolTable* table = cache->table(path);
  if (table == nullptr) return std::nullopt;
  // The table holds addresses as linked, the caller has addresses in memory. With base
  // 0x7f0000000000, a first load address of 0x400000 and address 0x7f0000001234, the lookup is for
  // 0x401234; a symbol found at 0x401200 is returned as 0x7f0000001200.
  std::optional<ElfSymbolTable::Found> found = table->lookup(address - base + table->firstLoadAddress());
  if (!found) return std::nullopt;
  return std::make_pair(found->name, found->address - table->firstLoadAddress() + base);
}

}  // namespace

std::string KRVStackFrame::frameSymbol() const {
  return FrameHead(*this) + (symbol ? *symbol : BaseAndOffset(*this));
}

std::string KRVStackFrame::frame() const { return FrameHead(*this) + BaseAndOffset(*this); }

std::string KRVStackFrame::debugDescription() const {
  char index[16];
  std::snprintf(index, sizeof index, "%-2u", this->index);
  return std::string(index) + " " + module + " " + Hex18(loadAddress) + " " + BaseAndOffset(*this);
}

std::vector<std::string> KRVThreadInfo::callStackSymbols() const {
  auto text = [](const KRVStackFrame& f) { return f.frameSymbol(); };
  std::vector<std::string> out = Lines(stackFrames, text);
  return out.empty() ? Lines(backtrace, text) : out;
}

std::vector<std::string> KRVThreadInfo::callStack() const {
  auto text = [](const KRVStackFrame& f) { return f.frame(); };
  std::vector<std::string> out = Lines(stackFrames, text);
  return out.empty() ? Lines(backtrace, text) : out;
}

// Only the exception's own stack is printed with symbols. Both fallbacks, first stackFrames and
// then backtrace, use frame(), so their lines carry base and offset instead.
std::vector<std::string> KRVThreadInfo::exceptionCallStackSymbols() const {
  std::vector<std::string> out = Lines(exceptionCallStack, [](const KRVStackFrame& f) { return f.frameSymbol(); });
  if (out.empty()) out = Lines(stackFrames, [](const KRVStackFrame& f) { return f.frame(); });
  if (out.empty()) out = Lines(backtrace, [](const KRVStackFrame& f) { return f.frame(); });
  return out;
}

std::vector<std::string> KRVThreadInfo::exceptionCallStackFrames() const {
  std::vector<std::string> out = Lines(exceptionCallStack, [](const KRVStackFrame& f) { return f.frame(); });
  return out.empty() ? callStack() : out;
}

std::string KRVRegisterInfo::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "%6s:%#018llx", name.c_str(), static_cast<unsigned long long>(content));
  return text;
}

std::string KRVBinaryImage::formatAddress(uint64_t address) { return Hex18(address); }

std::string KRVPointerText(uint64_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

KRVCrashReport::KRVCrashReport() : identifier(KRVHelper::generateUUID()) {}

// An empty list does not clear: threads already set are kept. The register and image setters
// follow the same rule.
void KRVCrashReport::setThreadList(const std::vector<KRVThreadInfo>& list) {
  if (!list.empty()) threads = list;
}

void KRVCrashReport::setRegisterList(const std::vector<KRVRegisterInfo>& list) {
  if (!list.empty()) registers = list;
}

void KRVCrashReport::setImageList(const std::vector<KRVBinaryImage>& list) {
  if (!list.empty()) images = list;
}

std::string KRVCrashReport::threadState() const {
  std::string out = "Thread " + std::to_string(crashedThread ? crashedThread->index : 0) +
                    " crashed with ARM Thread State (64-bit):";
  for (size_t i = 0; i < registers.size(); ++i) {
    // A row starts at every fourth register, the first included, so six registers give the
    // heading, a row of four and a row of two.
    if (i % 4 == 0) out += "\n";
    out += registers[i].description();
  }
  return out;
}

std::string JoinedStackLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  return out;
}

// One key per thread, in the same order, each different from the others. Index and name are joined
// without a separator, so index 1 named 1a and index 11 named a both give 11a; the second becomes
// 11a (2).
std::vector<std::string> ThreadKeys(const std::vector<KRVThreadInfo>& threads) {
  std::vector<std::string> keys;
  std::set<std::string> taken;
  for (const KRVThreadInfo& t : threads) {
    std::string base = std::to_string(t.index) + t.name;
    std::string key = base;
    for (int n = 2; taken.count(key) != 0; ++n) key = base + " (" + std::to_string(n) + ")";
    taken.insert(key);
    keys.push_back(key);
  }
  return keys;
}

std::string ImageNameOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("???") : path.substr(slash + 1);
}

void KRVSetSnapshotWaitMs(int milliseconds) { g_snapshot_wait_ms.store(milliseconds > 0 ? milliseconds : 200); }

std::vector<KRVStackFrame> KRVFramesOfAddresses(const std::vector<uint64_t>& addresses, bool firstIsExact,
                                                const std::function<void(KRVStackFrame&, uint64_t)>& resolve) {
  std::vector<KRVStackFrame> frames;
  for (size_t i = 0; i < addresses.size(); ++i) {
    uint64_t address = addresses[i];
    // A skipped entry still uses up its index, so the numbering can have gaps: with 1 in second
    // place it runs 0, 2, 3.
    if (address == 1) continue;
    KRVStackFrame frame;
    frame.index = static_cast<uint32_t>(i);
    frame.loadAddress = address;
    // A return address points behind its call. When the call ends a function that spans 0x1000 to
    // 0x103f, the return address 0x1040 already belongs to whatever follows, so 0x103f is looked
    // up. An exact first address is looked up as it is.
    resolve(frame, i == 0 && firstIsExact ? address : address - 1);
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<KRVStackFrame> KRVThreadBacktraceSymbolicate(const std::vector<uint64_t>& addresses) {
  return KRVFramesOfAddresses(addresses, true, [](KRVStackFrame& frame, uint64_t lookup) {
    const uint64_t address = frame.loadAddress;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(lookup), &info) != 0) {
      uint64_t base = reinterpret_cast<uint64_t>(info.dli_fbase);
      uint64_t symbol_at = reinterpret_cast<uint64_t>(info.dli_saddr);
      frame.baseAddress = base;
      if (address > base) frame.offset = address - base;
      std::string path = info.dli_fname != nullptr ? info.dli_fname : "";
      frame.module = path.empty() ? "???" : ImageNameOfPath(path);
      std::string name = info.dli_sname != nullptr ? info.dli_sname : "";
      if (name.empty() && !path.empty()) {
        // dladdr knows exported symbols only: the file's own table knows the rest.
        if (std::optional<std::pair<std::string, uint64_t>> found = FileSymbol(path, base, lookup)) {
          name = found->first;
          symbol_at = found->second;
        }
      }
      if (frame.module != "???" && !name.empty() && name != "<redacted>") {
        // The distance is taken from the unadjusted address: a return address 0x1040 in a function
        // at 0x1000 reads + 64, although 0x103f was looked up.
        frame.symbol = DemangledSymbol(name) + " + " + std::to_string(address - symbol_at);
        // With a symbol, offset changes meaning: it becomes the symbol's start relative to the
        // base, no longer the distance of the address.
        if (symbol_at > base) frame.offset = symbol_at - base;
      }
    } else {
      frame.module = "???";
    }
    if (KRVConstants::isDebugLogEnabled()) KRVPrint("[Kravik][Debug] " + frame.debugDescription());
  });
}

KRVCrashReporter& KRVCrashReporter::sharedReporter() {
  static KRVCrashReporter* reporter = new KRVCrashReporter();
  return *reporter;
}

// True only when every type in the mask was installed. On false, the handlers that did succeed
// stay installed.
bool KRVCrashReporter::enableCrashReporter() {
  return KRVCrashHandler::installHandlerWithCrashType(KRVCrashTypeMaskReporter) == KRVCrashTypeMaskReporter;
}

bool KRVCrashReporter::disableCrashReporter() {
  KRVCrashHandler::uninstallHandlerByCrashType(KRVCrashTypeMaskReporter);
  return false;
}

bool KRVCrashReporter::hasCrashIncident() const { return KRVCrashCapture::hasCrashIncident(); }

void KRVCrashReporter::detectiveCrashReporterRunning() { KRVCrashHandler::detectiveHandlerRunning(); }

void KRVCrashReporter::setCallStackSymbolExcludeFilter(const std::vector<std::string>& filter) {
  filter_ = filter;
  KRVCrashContext::setExcludeFilter(filter);
}

std::optional<std::string> KRVCrashReporter::accidentShouldIgnoredAccordingCallStackSymbols(
    const std::vector<std::string>& lines) const {
  return matchExcludeFilter(filter_, lines);
}

std::optional<std::string> KRVCrashReporter::matchExcludeFilter(const std::vector<std::string>& filter,
                                                                const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (const std::string& entry : filter) {
      if (entry.empty()) continue;
      // The blanks make an entry match a whole column: libfoo.so is found in a frame of that
      // module, but not in one of libfoo.so.1. Lines form the outer loop, so the earliest matching
      // line decides which entry is returned, not the order of the filter.
      if (line.find(" " + entry + " ") != std::string::npos) return entry;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<uint64_t>> KRVCrashReporter::mainThreadCallStackReturnAddresses() {
  if (hasCrashIncident() || ::gettid() == ::getpid()) return std::nullopt;
  std::optional<std::vector<uint64_t>> frames = SnapshotOf(::getpid());
  if (!frames || frames->empty()) return std::nullopt;
  return frames;
}

std::optional<KRVCrashReport> KRVCrashReporter::allThreadCallStackSymbols() {
  if (hasCrashIncident()) return std::nullopt;
  std::vector<pid_t> tids = ListThreadIds();
  if (tids.empty()) return std::nullopt;
  KRVCrashReport report;
  std::set<std::string> modules;
  pid_t self = ::gettid();
  std::vector<KRVThreadInfo> threads;
  for (size_t i = 0; i < tids.size(); ++i) {
    KRVThreadInfo thread;
    thread.index = static_cast<uint32_t>(i);
    thread.highLightThread = tids[i] == self;
    // Threads are asked one after another while the rest keep running, so the stacks come from
    // slightly different moments. A thread that does not answer stays in the report with its index
    // but without frames.
    std::optional<std::vector<uint64_t>> frames = SnapshotOf(tids[i]);
    if (frames) {
      thread.stackFrames = KRVThreadBacktraceSymbolicate(*frames);
      for (const KRVStackFrame& f : thread.stackFrames) modules.insert(f.module);
    }
    thread.name = ThreadName(tids[i]);
    threads.push_back(std::move(thread));
  }
  report.setThreadList(threads);
  std::vector<KRVBinaryImage> images;
  for (const LoadedImage& image : ListLoadedImages()) {
    // Keeps only images that a collected frame names. The comparison is by file name, so two files
    // of the same name in different directories are both kept.
    if (modules.count(image.name) == 0) continue;
    images.push_back({image.base, image.textEnd, image.name, image.arch, image.uuid});
  }
  report.setImageList(images);
  report.crashedTime = static_cast<double>(KRVHelper::currentTimeStamp());
  return report;
}

// A null text without a default gives an empty string.
std::string KRVCrashReporter::cstringToNSString(const char* text, const std::optional<std::string>& defaultValue) {
  if (text != nullptr) return text;
  return defaultValue.value_or(std::string());
}

}  // namespace kravik
