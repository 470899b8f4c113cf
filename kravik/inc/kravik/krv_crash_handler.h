#pragma once

// The crash handlers: fatal signals, uncaught C++ exceptions (through the
// program's own __cxa_throw and a terminate handler), each chained to the
// handler that was there before. A crash is captured into a raw record on
// disk by async-signal-safe code (krv_crash_capture.cc tells the contract),
// then the helper program kravik-crash-helper turns it into a report.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kravik/krv_crash_raw_record.h"
#include "kravik/krv_crash_thread_stack.h"

namespace kravik {

// The keys under which an uncaught C++ exception's description keeps the
// throw site's return addresses and their symbolicated lines.
inline constexpr const char* UncaughtExceptionCallStackReturnAddress = "kUncaughtExceptionCallStackReturnAddress";
inline constexpr const char* UncaughtExceptionCallStackSymbol = "kUncaughtExceptionCallStackSymbol";

// The install mask.
enum KRVCrashTypeMask : uint64_t {
  KRVCrashTypeMaskUncaughtException = 1,  // platform exceptions: none on Linux (nothing to install)
  KRVCrashTypeMaskSignal = 2,
  KRVCrashTypeMaskUserException = 4,  // reported exceptions install nothing
  KRVCrashTypeMaskCXXException = 16,
  KRVCrashTypeMaskReporter = 23,
  KRVCrashTypeMaskAll = 63,
};

class KRVCrashHandler {
 public:
  // Installs, in the order 1, 2, 4, 16, each handler whose bit is set, and
  // answers the bits of those that succeeded.
  static uint64_t installHandlerWithCrashType(uint64_t mask);
  static void uninstallHandlerByCrashType(uint64_t mask);
  // Re-installs the signal handler when another component replaced it.
  static void detectiveHandlerRunning();
};

// The handled signals, in slot order.
inline constexpr int kKRVHandledSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
inline constexpr int kKRVHandledSignalCount = 6;

class KRVCrashSignalHandler {
 public:
  static KRVCrashSignalHandler& sharedHandler();
  // Prepares the capture (record folder, helper path, the main thread's
  // alternate stack, the arena), then takes the six signals and the thread
  // signal. Idempotent. False when the alternate stack or an action cannot
  // be set (then nothing is changed).
  bool installHandler();
  // Puts back the actions that were there before the first installation.
  void uninstallHandler();
  // Installs again when SIGABRT was taken over by someone else.
  void checkHandler();
  bool isInstalled() const;
  // The real-time signal that asks a thread to walk its own stack.
  static int threadSignal();
};

class KRVCrashCXXHandler {
 public:
  static KRVCrashCXXHandler& sharedHandler();
  // Finds the runtime's own throw and loads the unwinder backtrace() uses:
  // both take the dynamic loader's lock, so done before libunwind's load
  // on a worker holds it (installHandler() would wait for that load).
  static void resolveRuntime();
  bool installHandler();  // true
  void uninstallHandler();
  bool isInstalled() const;
};

// Where records go and which helper makes the report; set before the
// first installation (defaults: the store's "CrashRaw" folder under
// $HOME, and kravik-crash-helper beside the executable).
class KRVCrashCapture {
 public:
  static void setRecordFolder(const std::string& folder);
  static void setHelperPath(const std::string& path);
  static std::string recordFolder();
  static std::string helperPath();
  // The longest the crashing process waits for the helper before it dies
  // (the helper goes on alone afterwards). Default 1500 ms.
  static void setHelperWaitMs(int milliseconds);
  // The longest the crashing thread waits for the other threads' stacks.
  static void setThreadWaitMs(int milliseconds);
  // True once a crash was captured in this process.
  static bool hasCrashIncident();
};

// The context a crash report carries, kept ready in memory prepared ahead,
// because the crash handler may not allocate. Setters may be called from
// any thread at any time; a text longer than its field is cut.
class KRVCrashContext {
 public:
  static void setUserId(const std::string& value);
  static void setDeviceId(const std::string& value);
  static void setSessionId(const std::string& value);
  static void setAppKey(const std::string& value);
  static void setBundleIdentifier(const std::string& value);
  static void setProcessName(const std::string& value);
  static void setAppVersion(const std::string& value);
  static void setSdkVersion(const std::string& value);
  // The page history; when it does not fit, its oldest lines are left out.
  static void setLastPage(const std::string& value);
  static void setLastSession(const KRVRawLastSession& lastSession);
  static void setComponents(const std::string& value);
  static void setResourcePath(const std::string& value);
  static void setSdkStartTime(int64_t milliseconds);
  static void setTag(uint64_t tag);
  // The user values under their reported keys ("C03_" and the key): the
  // first kKRVMaxContextUserValues in the order given, each key and value
  // cut to its field.
  static void setUserValues(const std::vector<std::pair<std::string, std::string>>& values);
  static void setLastLifecycleEvent(int64_t event);
  static void setNetworkAPN(const std::string& text);
  // Whether the report's stack lines are symbolicated (on unless set off);
  // off, they are raw frames (image base and offset), as the program's
  // configuration asks.
  static void setSymbolicationOnDevice(bool enabled);
  // Module names whose presence in the crashed thread's stack drops the report.
  static void setExcludeFilter(const std::vector<std::string>& modules);
  // Adds one line to the crash-time log ring (the newest 16 KiB are kept).
  static void appendLog(const std::string& line);
};

}  // namespace kravik
