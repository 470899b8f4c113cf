/*
 * Turns the raw record a crashed process left on disk into a crash report, and keeps a bounded
 * package of such reports. A folder scan hands each record to a processing step that opens and
 * locks it, parses it, symbolicates its threads into a scene, builds an upload with text
 * attachments from that scene, and stores it or passes it to a caller's keeper. Two locks divide
 * the work: one on the record file stops two processes handling the same crash, and one in the
 * store root covers rewriting the package. A record is deleted after its report is kept, so a
 * failed store can be tried again.
 */
#include "kravik/krv_crash_report_builder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include "kravik/krv_analytics_rules.h"
#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "kravik/krv_logger.h"
#include "kravik/krv_sdk_rules.h"
#include "krv_files.h"

namespace kravik {

namespace {

// Ten minutes: a younger ".part" file may still have a living writer, so the folder scan leaves it
// alone.
constexpr int64_t kStalePartSeconds = 600;

std::string AddressText(uint64_t value) { return KRVBinaryImage::formatAddress(value); }

// Splits on newlines and drops empty lines, so "a\n\nb\n" gives two entries, "a" and "b". Spaces
// are kept as part of an entry.
std::vector<std::string> FilterEntries(const char* text) {
  std::vector<std::string> out;
  std::string line;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else {
      line += *p;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// Ranges are half-open, so an address equal to image.end belongs to the next image, if one starts
// there. The result points into the caller's vector and dies with it; null means no image covers
// the address.
const KRVRawImage* ImageOf(uint64_t address, const std::vector<KRVRawImage>& images) {
  for (const KRVRawImage& image : images) {
    if (address >= image.base && address < image.end) return &image;
  }
  return nullptr;
}

// The store's own lock file, held across a read-modify-write of the package.
class StoreLock {
 public:
  explicit StoreLock(const std::string& root) : file_(root + "/.store.lock") {}
  bool held() const { return file_.held(); }

 private:
  files::HeldLockFile file_;
};

// The size test has to come first: without it the unsigned subtraction would wrap around for a
// text shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string KRVSignalName(int signo) {
  switch (signo) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    default: return "Unknown";
  }
}

std::string KRVSignalCodeName(int signo, int code) {
  // Tested ahead of the sender codes, because abort() raises its signal from the process itself
  // and would otherwise be reported with a sender code that says nothing about the cause.
  if (signo == SIGABRT) return "";
  switch (code) {  // codes of a sender, the same for every signal
    case SI_USER: return "SI_USER";
    case SI_KERNEL: return "SI_KERNEL";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TKILL: return "SI_TKILL";
    default: break;
  }
  struct Row {
    int signo, code;
    const char* name;
  };
  // Code numbers repeat between signals: ILL_ILLOPC, FPE_INTDIV and SEGV_MAPERR are all 1. A row
  // therefore matches on the signal and the code together.
  static const Row kRows[] = {
      {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},   {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},   {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
      {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},   {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},   {SIGILL, ILL_PRVREG, "ILL_PRVREG"},
      {SIGILL, ILL_COPROC, "ILL_COPROC"},   {SIGILL, ILL_BADSTK, "ILL_BADSTK"},   {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
      {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},  {SIGTRAP, TRAP_BRANCH, "TRAP_BRANCH"}, {SIGTRAP, TRAP_HWBKPT, "TRAP_HWBKPT"},
      {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},   {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},   {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
      {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},   {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},   {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
      {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},   {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},   {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},
      {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},   {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},   {SIGBUS, BUS_MCEERR_AR, "BUS_MCEERR_AR"},
      {SIGBUS, BUS_MCEERR_AO, "BUS_MCEERR_AO"}, {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
      {SIGSEGV, SEGV_BNDERR, "SEGV_BNDERR"}, {SIGSEGV, SEGV_PKUERR, "SEGV_PKUERR"},
  };
  for (const Row& row : kRows) {
    if (row.signo == signo && row.code == code) return row.name;
  }
  // A pair outside the table gives an empty text, which leaves the report's message empty rather
  // than wrong.
  return "";
}

std::string KRVRegisterName(int index) {
  // The position of a name is the index of its value in the record's register array, so this order
  // must change together with the code that fills that array.
  static const char* const kNames[kKRVRawRegisterCount] = {
      "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8", "r9", "r10",
      "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs", "fs", "gs"};
  return index >= 0 && index < kKRVRawRegisterCount ? kNames[index] : "";
}

// Fills in module, offsets and symbol for a list of addresses. The lookup address picks the image
// and the symbol, while the numbers shown are measured from the frame's own load address; the two
// need not be equal, so they must not be swapped.
std::vector<KRVStackFrame> KRVSymbolicateRecordFrames(const std::vector<uint64_t>& addresses,
                                                      const std::vector<KRVRawImage>& images, ElfSymbolCache& symbols,
                                                      bool firstIsExact) {
  return KRVFramesOfAddresses(addresses, firstIsExact, [&](KRVStackFrame& frame, uint64_t lookup) {
    const uint64_t address = frame.loadAddress;
    const KRVRawImage* image = ImageOf(lookup, images);
    if (image == nullptr) {
      // An address outside the recorded images keeps its frame, with a placeholder module and no
      // base or offset set here, so the stack does not lose a line.
      frame.module = "???";
      return;
    }
    frame.baseAddress = image->base;
    frame.offset = address - image->base;
    frame.module = ImageNameOfPath(image->path);
    if (const ElfSymbolTable* table = symbols.table(image->path)) {
      // Converts a run-time address to the one used inside the ELF file. With base 0x7f0000000000,
      // first load address 0x400000 and lookup 0x7f0000001234, the result is 0x401234.
      uint64_t in_file = lookup - image->base + table->firstLoadAddress();
      if (std::optional<ElfSymbolTable::Found> found = table->lookup(in_file)) {
        // The reverse conversion: a symbol found at 0x401200 in that example lies at
        // 0x7f0000001200 in the crashed process.
        uint64_t symbol_at = found->address - table->firstLoadAddress() + image->base;
        // The distance is printed in decimal. A frame at 0x7f0000001235 in the same example ends
        // in " + 53", which is 0x35.
        frame.symbol = DemangledSymbol(found->name) + " + " + std::to_string(address - symbol_at);
        // With a symbol known, the offset becomes that of the symbol's start (0x1200 in the
        // example) instead of the address's (0x1235). The test keeps the earlier value when the
        // symbol is not above the base, where the subtraction would give zero or wrap.
        if (symbol_at > image->base) frame.offset = symbol_at - image->base;
      }
    }
  });
}

// Builds the scene in a fixed order: threads come first, because symbolicating them collects the
// module names that decide which images are listed afterwards. The symbol cache is shared by all
// threads and by the image list.
KRVCrashReport KRVCrashSceneFromRecord(const KRVRawCrashRecord& record, ElfSymbolCache& symbols) {
  const KRVRawHeader& h = record.header;
  KRVCrashReport scene;
  scene.crashedTime = static_cast<double>(h.timeMs);
  scene.crashCategory = KRVCrashTypeNormal;
  if (h.kind == KRVRawCrashKindSignal) {
    // Type 2 stands for a signal and type 1 for an exception. The functions below test for 1 to
    // choose the throw site's stack over the thread's own.
    scene.crashType = 2;
    scene.crashName = KRVSignalName(h.signo);
    scene.crashReason = KRVSignalCodeName(h.signo, h.code);
    // An empty text means that no fault address was recorded; the crash log then prints "(null)".
    scene.faultAddress = h.hasFaultAddress ? AddressText(h.faultAddress) : std::string();
  } else {
    scene.crashType = 1;
    scene.crashName = h.exceptionName;
    scene.crashReason = h.exceptionReason;
  }
  std::set<std::string> modules;
  std::vector<KRVThreadInfo> threads;
  for (size_t i = 0; i < record.threads.size(); ++i) {
    const KRVRawCrashRecord::Thread& raw = record.threads[i];
    KRVThreadInfo thread;
    thread.index = static_cast<uint32_t>(i);
    thread.name = raw.info.name;
    thread.highLightThread = raw.info.crashed != 0;
    thread.stackFrames = KRVSymbolicateRecordFrames(raw.frames, record.images, symbols, true);
    for (const KRVStackFrame& f : thread.stackFrames) modules.insert(f.module);
    // The throw site's frames belong to the record as a whole, so they are attached to the crashed
    // thread alone, and just for an exception. They are symbolicated with the first address not
    // marked exact, unlike a thread's own frames.
    if (thread.highLightThread && h.kind == KRVRawCrashKindException) {
      std::vector<uint64_t> thrown(h.throwFrames, h.throwFrames + h.throwFrameCount);
      thread.exceptionCallStack = KRVSymbolicateRecordFrames(thrown, record.images, symbols, false);
    }
    threads.push_back(std::move(thread));
  }
  // Runs after the threads are complete, so that the copy includes the exception stack. Should
  // several threads be marked as crashed, the last one is taken.
  for (const KRVThreadInfo& t : threads) {
    if (t.highLightThread) scene.crashedThread = t;
  }
  scene.setThreadList(threads);
  if (h.hasRegisters) {
    std::vector<KRVRegisterInfo> registers;
    for (int i = 0; i < kKRVRawRegisterCount; ++i) registers.push_back({KRVRegisterName(i), h.registers[i]});
    scene.setRegisterList(registers);
  }
  std::vector<KRVBinaryImage> images;
  for (const KRVRawImage& raw : record.images) {
    std::string name = ImageNameOfPath(raw.path);
    // Images that no stack passes through are left out, which keeps the report small. The
    // comparison is by file name, so two images with the same name are both listed if either one
    // is used.
    if (modules.count(name) == 0) continue;
    KRVBinaryImage image;
    image.baseAddress = raw.base;
    // The end listed here is the last address inside the image. A text end below the base counts
    // as not recorded, and the exclusive end less one is used: base 0x1000 and end 0x5000 give
    // 0x4fff.
    image.endAddress = raw.textEnd >= raw.base ? raw.textEnd : raw.end - 1;
    image.name = name;
    const ElfSymbolTable* table = symbols.table(raw.path);
    // An image whose file gives no symbol table is still listed, with machine 0 passed on for its
    // architecture.
    image.arch = ArchOfMachine(table != nullptr ? table->machine() : 0);
    image.uuid = BuildIdText(raw.buildId, raw.buildIdSize);
    images.push_back(std::move(image));
  }
  scene.setImageList(images);
  return scene;
}

// Returns nothing when the exclusion filter matches the crashed stack, and the caller then drops
// the record. Otherwise it joins the scene with the context saved by the crashed process; the
// device values are asked for while the report is being built.
std::optional<KRVExceptionUpload> KRVCrashUploadFromScene(const KRVCrashReport& scene, const KRVRawCrashRecord& record) {
  const KRVRawContext& context = record.header.context;
  if (scene.crashedThread) {
    std::vector<std::string> filter = FilterEntries(context.excludeFilter);
    // The filter is matched against symbolicated lines even when the report will carry raw ones,
    // so its entries work the same under either setting. An exception is judged by its throw site,
    // not by where the thread ended.
    std::vector<std::string> lines = scene.crashType == 1 ? scene.crashedThread->exceptionCallStackSymbols()
                                                          : scene.crashedThread->callStackSymbols();
    if (std::optional<std::string> matched = KRVCrashReporter::matchExcludeFilter(filter, lines)) {
      if (scene.crashType == 1) {
        // An exception as text is its reason.
        KRVPrint("[Kravik][Warning] The uncaught exception '" + scene.crashReason +
                 "' IGNORED to report because of the module filter '" + *matched + "'");
      } else {
        KRVPrint("[Kravik][Warning] The fatal signal '" + scene.crashName + "(" + std::to_string(record.header.signo) +
                 ")' \n" + JoinedStackLines(lines) + "\n IGNORED to report because of the module filter '" + *matched +
                 "'");
      }
      return std::nullopt;
    }
  }
  KRVDebugPrint("[Kravik][Info] Generate the crash report data");
  // The stack lines the report carries: symbolicated unless the program
  // switched that off (its crash log lists them symbolicated all the same).
  const bool symbolicated = context.rawStackLines == 0;
  auto stack_lines = [symbolicated](const KRVThreadInfo& thread) {
    return symbolicated ? thread.callStackSymbols() : thread.callStack();
  };
  KRVExceptionUpload up;
  up.type = scene.crashCategory;
  up.crashTime = static_cast<int64_t>(scene.crashedTime);
  up.expName = scene.crashName;
  up.expMessage = scene.crashReason;
  up.expAddr = scene.faultAddress;
  if (!scene.threads.empty()) {
    KRVStringMap stacks;
    // The keys come back in thread order, one for each thread, and the loop pairs them by index.
    std::vector<std::string> keys = ThreadKeys(scene.threads);
    for (size_t i = 0; i < scene.threads.size(); ++i) stacks[keys[i]] = JoinedStackLines(stack_lines(scene.threads[i]));
    up.allStacks = stacks;
  }
  if (!scene.images.empty()) {
    std::vector<KRVAppInfo> libs;
    for (const KRVBinaryImage& image : scene.images) {
      KRVAppInfo lib;
      lib.name = image.name;
      lib.arch = image.arch;
      lib.UUID = image.uuid;
      lib.baseAddr = AddressText(image.baseAddress);
      lib.valueMap = KRVStringMap{{"A39", AddressText(image.endAddress)}};
      libs.push_back(std::move(lib));
    }
    up.libInfos = libs;
  }
  if (scene.crashedThread) {
    // Index and name share one text, such as "3 worker" for thread 3 named worker.
    up.crashThread = std::to_string(scene.crashedThread->index) + " " + scene.crashedThread->name;
    // An uncaught exception's stack is its throw site's.
    std::string stack;
    if (scene.crashType == 1) {
      stack = JoinedStackLines(symbolicated ? scene.crashedThread->exceptionCallStackSymbols()
                                            : scene.crashedThread->exceptionCallStackFrames());
    }
    // Reached with an empty stack by every signal, and by an exception whose throw site was not
    // recorded; both fall back to the thread's own frames.
    if (stack.empty()) stack = JoinedStackLines(stack_lines(*scene.crashedThread));
    up.callStack = stack;
  }
  up.expuid = scene.identifier;
  up.userid = context.userId[0] != '\0' ? context.userId : "Unknown";
  up.deviceId = context.deviceId;
  KRVAppSession session;
  session.sessionId = context.sessionId;
  // Set to an empty list on purpose, which differs from leaving the field unset.
  session.events = std::vector<std::string>();
  up.session = session;

  KRVDevice& device = KRVDevice::currentDevice();
  KRVStringMap values{{"A35", scene.threadState()},
                      {"A5", device.cpuArch()},
                      {"A9", KRVDevice::freeMemeory()},
                      {"A1", KRVDevice::totalMemeory()},
                      {"A11", KRVDevice::freeDiskSpace()},
                      {"A2", KRVDevice::totalDiskSpace()},
                      {"A13", "false"},
                      {"F01", "1"},
                      {"A23", context.appVersion},
                      {"A36", context.lastLifecycleEvent == 1 || context.lastLifecycleEvent == 5 ? "1" : "0"},
                      {"A17", KRVDevice::countryCode()},
                      {"A37", context.networkAPN[0] != '\0' ? context.networkAPN : "unknown"},
                      {"C04_SDK_INFO", context.components}};
  // A start time of zero means none was recorded, and the key is then left out instead of sending
  // a false date.
  if (context.sdkStartTimeMs > 0) values["A18"] = std::to_string(context.sdkStartTimeMs);
  // The last foreground period, as the crashed process's analytics kept it.
  const KRVRawLastSession& last = context.lastSession;
  KRVClosedPeriod period{last.previousActive, last.previousInActive, last.previousUsedTime};
  for (auto& [key, value] : KRVLastSessionUseInfo(period, last.crashedLastSession != 0, last.timeDelta)) {
    values[key] = value;
  }
  // What only the crashed process knew of its user: the tag and the values.
  if (context.hasTag) values["C01"] = std::to_string(context.tag);
  // These go in after the built-in values, so a user value with the same key replaces the built-in
  // one. Slots with an empty key are skipped.
  for (uint32_t i = 0; i < context.userValueCount; ++i) {
    if (context.userValues[i].key[0] != '\0') values[context.userValues[i].key] = context.userValues[i].value;
  }
  up.valueMap = values;

  // Searches the record's full image list, not the scene's: the scene omits images without frames,
  // and the program's own image may be one of them. The first match ends the search; with none,
  // appInfo stays unset.
  for (const KRVRawImage& image : record.images) {
    if (ImageNameOfPath(image.path) != context.processName) continue;
    KRVAppInfo app;
    app.name = context.processName;
    app.arch = "x86_64";  // the only processor these programs are built for
    app.baseAddr = AddressText(image.base);
    app.UUID = BuildIdText(image.buildId, image.buildIdSize);
    up.appInfo = app;
    break;
  }

  std::vector<KRVAttachment> attaches;
  if (context.lastPage[0] != '\0') attaches.push_back(KRVTextAttachment("orrerylog.txt", context.lastPage));
  // Must follow the assignments above, because the log text reads the user id, device id, stack,
  // name, message and fault address from the upload.
  const std::string crash_log = KRVCrashLogText(scene, up, record);
  KRVDebugPrint("[Kravik][Debug] crashLog : " + crash_log);
  attaches.push_back(KRVTextAttachment("crash.log", crash_log));
  // The crashed program's log ring, ending with the line its capture would
  // have logged.
  const std::string trapped = KRVCrashTimeLogEntry(KRVTrappedText(scene, record.header.signo), record);
  attaches.push_back(KRVTextAttachment("kraviklog.txt", record.log + trapped + "\n"));
  const KRVRawHeader& h = record.header;
  // The process figures are those captured at the crash, and the time is cut to whole seconds. The
  // attachment is left out when no text can be made of them.
  if (std::optional<std::string> memory =
          KRVDevice::processMemoryInfoText(h.processStat, h.processStatm, static_cast<double>(h.timeMs / 1000))) {
    attaches.push_back(KRVTextAttachment("meminfo.txt", *memory));
  }
  up.attaches = attaches;
  return up;
}

// Writes the readable log from three sources: the record's header and context, the scene's threads
// and images, and the finished upload. The upload's stack follows the raw-lines setting, while the
// thread list below it is symbolicated regardless.
std::string KRVCrashLogText(const KRVCrashReport& scene, const KRVExceptionUpload& upload,
                            const KRVRawCrashRecord& record) {
  const KRVRawHeader& h = record.header;
  const KRVRawContext& c = h.context;
  KRVDevice& device = KRVDevice::currentDevice();
  std::string out;
  out += "Hardware Model: " + device.hardwareModel() + "\n";
  out += "Process: " + std::string(c.processName) + " [" + std::to_string(h.pid) + "]\n";
  out += "Path: " + std::string(c.resourcePath) + "\n";
  out += "Identifier: " + std::string(c.bundleId) + "\n";
  out += "Version: " + std::string(c.appVersion) + "\n";
  out += "Code Type: X86_64\n";
  std::string parent_name;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/comm", h.parentPid);
  // The parent's name is looked up when the log is built, since the record holds just its pid. The
  // kernel ends this text with a newline, which is stripped so that the pid stays on the same
  // line.
  files::ReadSystemFile(path, 256, parent_name);
  while (!parent_name.empty() && parent_name.back() == '\n') parent_name.pop_back();
  out += "Parent Process: " + parent_name + " [" + std::to_string(h.parentPid) + "]\n\n";
  out += "Date/Time: " + KRVHelper::getFullTimeMsStrBy(h.timeMs) + "\n";
  out += "OS Version: " + device.fullSystemVersion() + "\n";
  out += "Report Version: 11\n\n";
  if (c.sdkStartTimeMs > 0) {
    std::string started = KRVHelper::getFullTimeStrBy(static_cast<double>(c.sdkStartTimeMs / 1000));
    if (!started.empty()) out += "SDK start time: " + started + "\n";
  }
  if (c.sdkVersion[0] != '\0') out += "KILN SDK Version: " + std::string(c.sdkVersion) + "\n";
  if (!upload.userid.empty()) out += "KILN user id : " + upload.userid + "\n";
  if (!upload.deviceId.empty()) out += "KILN DeviceId: " + upload.deviceId + "\n";
  out += "KILN APP KEY: " + std::string(c.appKey) + "\n\n";
  out += "Last Exception :\n" + upload.callStack + "\n------\n\n";
  out += "Exception Type: " + upload.expName + " " + upload.expMessage + "\n";
  out += "Exception Codes: fault addr: " + (upload.expAddr.empty() ? std::string("(null)") : upload.expAddr) + "\n";
  if (scene.crashedThread) {
    out += "Crashed Thread: " + std::to_string(scene.crashedThread->index) + " " + scene.crashedThread->name + "\n\n";
  }
  for (const KRVThreadInfo& t : scene.threads) {
    out += t.name.empty() ? "Thread " + std::to_string(t.index) + "\n"
                          : "Thread " + std::to_string(t.index) + " Name: " + t.name + "\n";
    for (const std::string& line : t.callStackSymbols()) out += line + "\n";
    out += "\n";
  }
  out += scene.threadState() + "\n";
  out += "\nBinary Images:\n";
  for (const KRVBinaryImage& image : scene.images) {
    KRVDebugPrint("[Kravik][Info] crashLog modulename: " + image.name);
    char line[1024];
    // Addresses are padded on the left to ten characters including "0x", so 0x400000 gets two
    // leading spaces. The program's own image is marked with "appinfo:", and the buffer limits a
    // line to 1023 characters.
    std::snprintf(line, sizeof line, "%#10llx - %#10llx %s%s <%s> %s\n",
                  static_cast<unsigned long long>(image.baseAddress), static_cast<unsigned long long>(image.endAddress),
                  image.name == c.processName ? "appinfo:" : " ", image.arch.c_str(), image.uuid.c_str(),
                  image.name.c_str());
    out += line;
  }
  out += "\n";
  KRVDebugPrint("[Kravik][Info] crashLogString: " + out);
  return out;
}

// Serves both the log attachment and the line logged while the record is processed, so the two
// agree. The signal number is passed in because the scene holds its name alone. Without a crashed
// thread the stack part is empty.
std::string KRVTrappedText(const KRVCrashReport& scene, int signo) {
  std::vector<std::string> lines;
  if (scene.crashedThread) {
    lines = scene.crashType == 1 ? scene.crashedThread->exceptionCallStackSymbols()
                                 : scene.crashedThread->callStackSymbols();
  }
  const std::string stack = JoinedStackLines(lines);
  if (scene.crashType == 1) {
    return " Trapped uncaught exception '" + scene.crashName + "', reason: '" + scene.crashReason + "' \n" + stack +
           "\n";
  }
  return " Trapped fatal signal '" + scene.crashName + "(" + std::to_string(signo) + ")' \n" + stack + "\n";
}

// Formats a line as if the crashed process had logged it: its pid and crash time replace whatever
// the message was constructed with.
std::string KRVCrashTimeLogEntry(const std::string& text, const KRVRawCrashRecord& record) {
  KRVLogMessage message(text, KRVLogLevelSDK, nullptr, nullptr, 0, "");
  message.processId = std::to_string(record.header.pid);
  const time_t seconds = static_cast<time_t>(record.header.timeMs / 1000);
  ::localtime_r(&seconds, &message.timestamp);
  // The remainder goes with the whole seconds above: 1700000000123 ms becomes second 1700000000
  // and 123 ms.
  message.milliseconds = static_cast<long>(record.header.timeMs % 1000);
  return KRVDFTLogger::formatEntry(message);
}

// A missing file and an unreadable one both give an empty package, the latter after being noted in
// the store. This function takes no lock itself, so a caller that means to write the package back
// must hold the store lock.
KRVExceptionUploadPackage KRVStoredCrashPackage(KRVDataManager& store, int64_t type) {
  KRVExceptionUploadPackage package;
  std::string path = store.folderPathForPersistenceType(type) + "/" + store.fileNameForPersitenceType(type);
  if (std::optional<KRVData> bytes = store.readReportFile(path)) {
    // Unpacks into a separate object, so a failure halfway cannot leave partial contents in the
    // package returned.
    KRVExceptionUploadPackage read;
    if (read.unarchive(std::move(*bytes))) package = std::move(read);
    else store.noteUnreadable(path);
  }
  return package;
}

KRVAttachment KRVTextAttachment(const std::string& name, const std::string& text) {
  constexpr int kAttachmentText = 11;
  KRVAttachment a;
  a.type = kAttachmentText;
  a.fileName = name;
  a.data = KRVData(text.begin(), text.end());
  return a;
}

// Sorts oldest first and cuts from the front: times 30, 10, 20 with keep 2 leave 20, 30. The sort
// is stable, so among equal times the report added later counts as the newer one.
std::vector<KRVExceptionUpload> KRVLatestExceptions(std::vector<KRVExceptionUpload> list, size_t keep) {
  std::stable_sort(list.begin(), list.end(),
                   [](const KRVExceptionUpload& a, const KRVExceptionUpload& b) { return a.crashTime < b.crashTime; });
  // The size test also protects the iterator arithmetic, which would step before the beginning of
  // a shorter list.
  if (list.size() > keep) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(keep));
  return list;
}

// Reads, changes and writes the package under one lock, so that two processes adding reports do
// not overwrite each other's. The result is the archived bytes, or nothing if the names, the lock,
// the archiving or the writing failed.
std::optional<KRVData> KRVRewriteStoredCrashPackage(
    KRVDataManager& store, const std::function<KRVExceptionUploadPackage(KRVExceptionUploadPackage)>& change,
    KRVExceptionUploadPackage* written, int64_t type) {
  std::string folder = store.folderPathForPersistenceType(type);
  std::string name = store.fileNameForPersitenceType(type);
  if (folder.empty() || name.empty()) return std::nullopt;
  StoreLock lock(store.kravikRootFilePath());
  // Without the lock nothing is read or changed; the caller gets a failure and can try again
  // later.
  if (!lock.held()) return std::nullopt;
  KRVExceptionUploadPackage package = change(KRVStoredCrashPackage(store, type));
  std::optional<KRVData> archived = package.archive();
  if (!archived || !store.writeReportFile(folder + "/" + name, *archived)) return std::nullopt;
  // Filled in after a successful write, so on failure the caller's object is untouched. The move
  // must also come after archive(), which still needs the contents.
  if (written != nullptr) *written = std::move(package);
  return archived;
}

// Adds the report and trims the package by crash time, not by arrival. An old record processed
// late can thus be the one that falls out of a full package.
bool KRVStoreCrashReport(KRVDataManager& store, const KRVExceptionUpload& report) {
  std::optional<KRVData> written = KRVRewriteStoredCrashPackage(
      store,
      [&](KRVExceptionUploadPackage package) {
        package.list.push_back(report);
        package.list = KRVLatestExceptions(std::move(package.list), kKRVMaxStoredCrashReports);
        return package;
      },
      nullptr);
  if (!written) return false;
  // The file name is published after the package is written, so the setting is not updated for a
  // write that failed.
  store.persistValue(KRVValue(store.fileNameForPersitenceType(KRVPersistenceCrash)),
                     kKRVPersistentExceptionUploadFileName);
  return true;
}

namespace {

// The crashed program's own key prefix (its bundle id, or its process name
// outside a bundle).
std::string CrashedProgramOf(const KRVRawCrashRecord& record) {
  const KRVRawContext& context = record.header.context;
  return context.bundleId[0] != '\0' ? context.bundleId : context.processName;
}

}  // namespace

// The key starts with the crashed program's name because this may run in another process, and the
// flag has to be found by that program's next start.
void KRVMarkProgramCrashed(KRVDataManager& store, const KRVRawCrashRecord& record) {
  store.persistValue(KRVValue(true), CrashedProgramOf(record) + "/" + kKRVCrashedLastSessionKey);
}

void KRVStoreLastCrash(KRVDataManager& store, const KRVExceptionUpload& report, const KRVRawCrashRecord& record) {
  const std::string program = CrashedProgramOf(record);
  store.persistValue(KRVValue(KRVValue::Dictionary{{"name", KRVValue(report.expName)},
                                                   {"reason", KRVValue(report.expMessage)},
                                                   {"time", KRVValue(static_cast<long long>(report.crashTime))}}),
                     program + "/" + kKRVLastCrashExceptionKey);
}

// Takes one record from file to report. The file is removed when its report was kept, was filtered
// out, or could not be parsed. It stays in place when the record is busy or storing failed, so a
// later scan finds it again.
KRVRawOutcome KRVProcessRawCrashRecord(const std::string& path, KRVDataManager& store,
                                       const KRVCrashReportKeeper& keep) {
  orbion_platform::KeptFile file = orbion_platform::OpenKeptFileForReading(path, kKRVMaxRawRecordBytes);
  if (file.state == files::KeptFileState::kRefused) {
    // Never a record: kept aside under a name no later look takes for one.
    files::MoveAsideAndSay(path, file.reason);
    return KRVRawOutcome::kUnreadable;
  }
  // Other failures to open leave the file where it is, unlike a refused one, which was moved aside
  // above.
  if (!file.ok()) return KRVRawOutcome::kUnreadable;
  // The helper and a next start may both find the record: one works on it.
  if (::flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) return KRVRawOutcome::kBusy;
  struct stat st;
  // The other process may have finished and unlinked the file between the open and the lock here.
  // The descriptor still works then, and the link count of zero is what shows that the report was
  // already handled.
  if (::fstat(file.fd.get(), &st) != 0 || st.st_nlink == 0) return KRVRawOutcome::kBusy;  // done by the other
  std::string bytes;
  std::optional<KRVRawCrashRecord> record;
  if (orbion_platform::ReadKeptFile(file, path, kKRVMaxRawRecordBytes, &bytes) == files::KeptFileState::kOk) {
    record = ParseRawCrashRecord(bytes);
  }
  if (!record) {
    KRVPrint("[Kravik][Error] Unreadable crash record " + files::LastComponent(path));
    ::unlink(path.c_str());
    return KRVRawOutcome::kUnreadable;
  }
  // The run crashed, whether or not the exclusion filter lets its report
  // through: a start that checks for unexpected exits would otherwise take
  // it for a killed one.
  KRVMarkProgramCrashed(store, *record);
  ElfSymbolCache symbols;
  KRVCrashReport scene = KRVCrashSceneFromRecord(*record, symbols);
  std::optional<KRVExceptionUpload> upload = KRVCrashUploadFromScene(scene, *record);
  // The filter's decision is final, so the record is deleted; kept, it would be filtered again on
  // each later scan.
  if (!upload) {
    ::unlink(path.c_str());
    return KRVRawOutcome::kFiltered;
  }
  // What the crashed program's capture would have logged, said on its behalf.
  KRVConstants::levelLog(1, KRVTrappedText(scene, record->header.signo));
  // A keeper takes over storing completely: neither the package nor the last-crash entry is
  // written here. If it returns false the record remains on disk.
  if (keep) {
    if (!keep(*upload, *record)) return KRVRawOutcome::kStoreFailed;
  } else {
    if (!KRVStoreCrashReport(store, *upload)) return KRVRawOutcome::kStoreFailed;
    KRVStoreLastCrash(store, *upload, *record);
  }
  ::unlink(path.c_str());
  // The unlink above happens while the lock is still held, so a process that gets the lock next
  // sees a link count of zero and stops.
  return KRVRawOutcome::kStored;
}

// Writes under a ".part" name and renames at the end, so a scan for ".krvraw" files cannot meet a
// half-written record. Returns 0 or an errno value.
int KRVWriteRawCrashRecord(const std::string& path, const std::string& bytes) {
  std::string part = path + ".part";
  // O_TRUNC clears what a dead writer left under the same name, O_NOFOLLOW refuses a symbolic link
  // there, and mode 0600 keeps the crash data to its owner.
  files::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return errno;
  int error = 0;
  // The data is flushed to disk before the rename, so the final name does not appear ahead of its
  // contents. EIO stands in when errno is 0, as returning 0 would report success.
  if (!files::WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) error = errno != 0 ? errno : EIO;
  fd = files::UniqueFd();
  if (error == 0 && ::rename(part.c_str(), path.c_str()) != 0) error = errno;
  // The error was saved beforehand, because this unlink may change errno.
  if (error != 0) ::unlink(part.c_str());
  return error;
}

// Takes the parts from the name: "crash-412-1700000000123-my-app.krvlost" gives pid 412, that
// time, and program "my-app". The two numbers are digits only, so hyphens in the program name
// cause no confusion.
std::optional<KRVLostCrash> KRVLostCrashOfName(const std::string& name) {
  static const std::regex kName(R"(^crash-(\d+)-(\d+)-(.*)\.krvlost$)");
  std::smatch match;
  if (!std::regex_match(name, match, kName)) return std::nullopt;
  KRVLostCrash lost;
  lost.pid = std::atoll(match[1].str().c_str());
  lost.timeMs = std::atoll(match[2].str().c_str());
  lost.program = match[3].str();
  return lost;
}

namespace {

// A marker of a record its crashed process could not write: the loss is
// logged, unless a helper still holds it (it may yet keep or send the report).
void ReportLostCrash(const std::string& path) {
  orbion_platform::KeptFile marker = orbion_platform::OpenKeptFileForReading(path, 0);
  if (marker.state == files::KeptFileState::kRefused) {
    files::MoveAsideAndSay(path, marker.reason);
    return;
  }
  // A lock held elsewhere means a helper is still working on this crash, so the marker stays for a
  // later scan.
  if (!marker.ok() || ::flock(marker.fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  std::optional<KRVLostCrash> lost = KRVLostCrashOfName(files::LastComponent(path));
  // A name that does not parse is not logged, but its marker is removed all the same.
  if (lost) {
    KRVPrint("[Kravik][Error] A crash of " + lost->program + " (pid " + std::to_string(lost->pid) + ", " +
             KRVHelper::getFullTimeMsStrBy(lost->timeMs) +
             ") was not reported: its record could not be written, and no helper kept it");
  }
  ::unlink(path.c_str());
}

}  // namespace

// Handles what crashed processes left in the folder and returns how many reports were stored;
// filtered, busy and failed records are not counted. A folder that cannot be opened gives 0.
int KRVProcessPendingCrashRecords(KRVDataManager& store, const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
    ::closedir(dir);
  }
  // The names are collected before any work starts, since processing removes and renames files in
  // this folder. The order is by text, so "crash-10-" precedes "crash-9-"; the package is sorted
  // by time separately.
  std::sort(names.begin(), names.end());
  // A record of this process's own crash belongs to its helper (or to the
  // next start): this process is dying, and taking it here would lose it.
  const std::string own = "crash-" + std::to_string(::getpid()) + "-";
  int stored = 0;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    // Tests for a prefix. The hyphen after the pid matters: process 12 must not skip the records
    // of process 123.
    if (name.rfind(own, 0) == 0) continue;
    if (EndsWith(name, ".krvraw")) {
      if (KRVProcessRawCrashRecord(path, store) == KRVRawOutcome::kStored) ++stored;
    } else if (EndsWith(name, ".krvlost")) {
      ReportLostCrash(path);
    } else if (EndsWith(name, ".part")) {
      // A record whose writer died while writing it.
      struct stat st;
      // lstat examines the entry itself, not what a link points to. The file goes once it has been
      // unchanged for more than the limit: 600 seconds stays, 601 is removed.
      if (::lstat(path.c_str(), &st) == 0 && ::time(nullptr) - st.st_mtime > kStalePartSeconds) ::unlink(path.c_str());
    }
  }
  return stored;
}

}  // namespace kravik
