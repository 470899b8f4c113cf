#pragma once

// The records of a crash scene and their texts: frames, threads,
// registers, images, the scene itself; the crash type codes; the
// in-process symbol resolver (dladdr) for live snapshots; the exclusion
// filter. Ordinary code: never used inside a signal handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kravik {

inline constexpr const char* KRVCrashTypeNormal = "100";
inline constexpr const char* KRVCrashTypeMerged = "200";
inline constexpr const char* KRVCrashTypeCatchedNormal = "102";
inline constexpr const char* KRVCrashTypeCatchedMerged = "202";
inline constexpr const char* KRVCrashTypeBlockNormal = "103";
inline constexpr const char* KRVCrashTypeCSharpNormal = "104";
inline constexpr const char* KRVCrashTypeCSharpMerged = "204";
inline constexpr const char* KRVCrashTypeExtensionNormal = "105";
inline constexpr const char* KRVCrashTypeExtensionMerged = "205";
inline constexpr const char* KRVCrashTypeLuaNormal = "106";
inline constexpr const char* KRVCrashTypeJavaScriptNormal = "107";

struct KRVStackFrame {
  // Its place in its stack. It reaches the service only as text, inside
  // the stack lines (no wire field holds it as a number), so it is not cut
  // to 8 bits: a stack of up to 500 frames numbers them 0 to 499 instead of
  // starting again at 0 after 255.
  uint32_t index = 0;
  std::string module;  // the image's file name, or "???"
  uint64_t loadAddress = 0;
  uint64_t baseAddress = 0;
  uint64_t offset = 0;
  std::optional<std::string> symbol;  // "name + distance"

  std::string frameSymbol() const;
  std::string frame() const;
  std::string debugDescription() const;
};

struct KRVThreadInfo {
  uint32_t index = 0;  // wider than 8 bits: a process may have more than 256 threads
  std::string name;
  bool highLightThread = false;
  std::vector<KRVStackFrame> stackFrames;
  std::vector<KRVStackFrame> backtrace;
  std::vector<KRVStackFrame> exceptionCallStack;

  bool isHighLightedThread() const { return highLightThread; }
  std::vector<std::string> callStackSymbols() const;
  std::vector<std::string> callStack() const;
  std::vector<std::string> exceptionCallStackSymbols() const;
  // The same lines unsymbolicated (base address and offset).
  std::vector<std::string> exceptionCallStackFrames() const;
};

struct KRVRegisterInfo {
  std::string name;
  uint64_t content = 0;
  std::string description() const;  // "%6s:%#018llx"
};

struct KRVBinaryImage {
  uint64_t baseAddress = 0;
  uint64_t endAddress = 0;
  std::string name, arch, uuid;
  static std::string formatAddress(uint64_t address);  // "%#018llx"
};

// An address as "%p" prints it on the platform the report service knows:
// "0x" and lower-case digits without padding, "0x0" for zero (glibc would
// print "(nil)").
std::string KRVPointerText(uint64_t address);

struct KRVCrashReport {
  std::string identifier;  // a new UUID when made
  double crashedTime = 0;  // milliseconds since 1970
  std::string crashCategory;
  int64_t crashType = 0;  // 1 uncaught exception, 2 fatal signal
  std::string crashName, crashReason, faultAddress;
  std::optional<KRVThreadInfo> crashedThread;
  std::vector<KRVThreadInfo> threads;
  std::vector<KRVRegisterInfo> registers;
  std::vector<KRVBinaryImage> images;

  KRVCrashReport();
  // Empty lists leave the field as it was.
  void setThreadList(const std::vector<KRVThreadInfo>& list);
  void setRegisterList(const std::vector<KRVRegisterInfo>& list);
  void setImageList(const std::vector<KRVBinaryImage>& list);
  std::string threadState() const;  // the register block
};

// One thread's key in a report's stack map: index and name with nothing
// between; a key already taken gets " (2)", " (3)", ... so no thread is lost.
std::vector<std::string> ThreadKeys(const std::vector<KRVThreadInfo>& threads);

// A stack's lines as one text, one line each, no newline at the end.
std::string JoinedStackLines(const std::vector<std::string>& lines);

// The image file name of a path: the part after the last "/", "???" without one.
std::string ImageNameOfPath(const std::string& path);

// The in-process resolver: dladdr for each address (an address of 1 gives no frame).
// The frames of a stack's return addresses (1 marks a frame left out), each
// filled by `resolve(frame, lookup)` (module, base, offset, symbol). `lookup`
// is the call itself: a return address points after its call, while the
// first address of an exact stack (`firstIsExact`) is the place itself.
std::vector<KRVStackFrame> KRVFramesOfAddresses(const std::vector<uint64_t>& addresses, bool firstIsExact,
                                                const std::function<void(KRVStackFrame&, uint64_t)>& resolve);

std::vector<KRVStackFrame> KRVThreadBacktraceSymbolicate(const std::vector<uint64_t>& addresses);

// How long a live snapshot waits for each thread to walk itself (200 ms
// unless set); a thread that does not answer in time has an empty stack.
void KRVSetSnapshotWaitMs(int milliseconds);

class KRVCrashReporter {
 public:
  static KRVCrashReporter& sharedReporter();

  // Installs the handlers (mask 23) and answers whether all of them are in.
  bool enableCrashReporter();
  bool disableCrashReporter();
  bool hasCrashIncident() const;
  void detectiveCrashReporterRunning();

  void setCallStackSymbolExcludeFilter(const std::vector<std::string>& filter);
  const std::vector<std::string>& callStackSymbolExcludeFilter() const { return filter_; }
  std::optional<std::string> accidentShouldIgnoredAccordingCallStackSymbols(
      const std::vector<std::string>& lines) const;
  static std::optional<std::string> matchExcludeFilter(const std::vector<std::string>& filter,
                                                       const std::vector<std::string>& lines);

  // Live snapshots (the freeze monitor): every thread's stack, or the main
  // thread's return addresses; nothing when called on the main thread or
  // while a crash is captured.
  std::optional<std::vector<uint64_t>> mainThreadCallStackReturnAddresses();
  std::optional<KRVCrashReport> allThreadCallStackSymbols();

  static std::string cstringToNSString(const char* text, const std::optional<std::string>& defaultValue);

 private:
  std::vector<std::string> filter_;
};

}  // namespace kravik
