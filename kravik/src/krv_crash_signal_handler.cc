// The fatal-signal handler and the install mask.
//
// FatalSignalEntry runs inside a signal handler: it follows the contract of
// krv_crash_capture.cc (only async-signal-safe work, no allocation, no
// store, no waiting for the main thread). What it always says (the signal
// raised, a signal left unhandled, the forward) goes to standard error in
// single writes of a fixed buffer, and so do its debug lines. Installation,
// removal and the check run in ordinary code. It runs on an alternate signal stack where
// the thread has one: the installing thread and threads holding a
// KRVCrashThreadStack; a stack overflow elsewhere dies unreported.
//
// The actions found before the first installation are kept for the life of
// the process: removal puts them back, a later installation (after a
// removal, or when the check finds SIGABRT taken over) never records the
// reporter's own handler as "previous". A signal that reaches the capturing
// thread while its capture runs is said and left at that: the handlers stay
// ours until the capture ends, so a fault in any of its stack walks only
// ends that walk. After a capture the previous actions are put back, the
// signal is passed to the previous handler, and the signal is raised again
// with the default action, so the process dies by the same signal.

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <mutex>

#include "kravik/krv_config.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_raw_record.h"
#include "kravik/krv_crash_scene.h"
#include "kravik/krv_console_store.h"
#include "krv_crash_capture.h"
#include "krv_crash_safe.h"

namespace kravik {

namespace {

std::mutex g_install_mutex;
std::atomic<bool> g_installed{false};
// The actions found before the reporter's first installation, per slot.
struct sigaction g_previous[kKRVHandledSignalCount];
std::atomic<bool> g_have_previous{false};

void FatalSignalEntry(int signo, siginfo_t* info, void* context);

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == FatalSignalEntry;
}

// The address of an action's handler, for the log.
uint64_t HandlerAddress(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return reinterpret_cast<uintptr_t>(action.sa_sigaction);
  return reinterpret_cast<uintptr_t>(action.sa_handler);
}

int SlotOf(int signo) {
  for (int i = 0; i < kKRVHandledSignalCount; ++i) {
    if (kKRVHandledSignals[i] == signo) return i;
  }
  return -1;
}

void RestorePrevious() {
  if (!g_have_previous.load()) return;
  for (int i = 0; i < kKRVHandledSignalCount; ++i) ::sigaction(kKRVHandledSignals[i], &g_previous[i], nullptr);
  g_installed.store(false);
}

// "[Kravik] <text>(<signal>)<rest>" on standard error, in one write.
void SayAboutSignal(const char* text, int signo, const char* rest, uint64_t pointer = 0, bool withPointer = false) {
  crash_safe::LineBuffer line;
  line.add("[Kravik] ").add(text).add("(").addDecimal(signo).add(")").add(rest);
  if (withPointer) line.addPointer(pointer);
  line.writeLine(STDERR_FILENO);
}

// Passes the signal to the handler that was there before ours.
void Forward(int signo, siginfo_t* info, void* context) {
  int slot = SlotOf(signo);
  if (slot < 0 || !g_have_previous.load()) return;
  const struct sigaction& previous = g_previous[slot];
  SayAboutSignal("Forward signal", signo, " to the previous handler: ", HandlerAddress(previous), true);
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr && !IsOurs(previous)) previous.sa_sigaction(signo, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    // Inside the handler: the debug line is written as the lines above
    // are, not through the logger.
    if (KRVConstants::isDebugLogEnabled()) {
      crash_safe::LineBuffer line;
      line.add("[Kravik][Info] Forward the previous handler").writeLine(STDERR_FILENO);
    }
    previous.sa_handler(signo);
  }
}

void FatalSignalEntry(int signo, siginfo_t* info, void* context) {
  // A fault inside a stack walk of our own ends that walk; any other signal
  // (an abort, or one sent by kill) is a crash like any other.
  if ((signo == SIGSEGV || signo == SIGBUS) && info != nullptr && info->si_code > 0) {
    crash_capture::LeaveGuardedWalk();
  }
  int saved_errno = errno;
  SayAboutSignal("Fatal signal", signo, " raised.");
  crash_capture::Event event;
  event.kind = KRVRawCrashKindSignal;
  event.signo = signo;
  event.info = info;
  event.context = static_cast<ucontext_t*>(context);
  crash_capture::Outcome outcome = crash_capture::Capture(event);
  // A signal after the one captured (a second crash, or one inside the
  // capture); the abort that ends a captured exception is that crash's own.
  const bool after_another = outcome == crash_capture::Outcome::kAlreadyCaptured &&
                             crash_capture::CapturedKind() != KRVRawCrashKindException;
  if (outcome == crash_capture::Outcome::kNested || after_another) {
    SayAboutSignal("Unhandle the signal", signo, ",may be sencond crash or signal ");
  } else if (outcome == crash_capture::Outcome::kAlreadyCaptured && KRVConstants::isDebugLogEnabled()) {
    crash_safe::LineBuffer line;
    line.add("[Kravik][Info] Trapped on NSException and ignore the signal(").addDecimal(signo).add(")");
    line.writeLine(STDERR_FILENO);
  }
  if (outcome == crash_capture::Outcome::kNested) {
    // A signal on this thread while its capture runs. The handlers stay
    // ours until the capture ends: a fault in one of its later walks, on
    // any thread, must still only end that walk. A signal sent here is
    // left at that; a fault of the capture's own code (outside a walk)
    // would fault again at once, so it ends the process by its default
    // action.
    if (info != nullptr && crash_capture::HasFaultAddress(signo, info->si_code)) {
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      ::sigaction(signo, &fallback, nullptr);
    }
    errno = saved_errno;
    return;
  }
  RestorePrevious();
  Forward(signo, info, context);
  // Whatever the previous handler did, the process dies by this signal.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signo, &fallback, nullptr);
  ::raise(signo);
  errno = saved_errno;
}

}  // namespace

KRVCrashSignalHandler& KRVCrashSignalHandler::sharedHandler() {
  static KRVCrashSignalHandler* handler = new KRVCrashSignalHandler();
  return *handler;
}

bool KRVCrashSignalHandler::installHandler() {
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (g_installed.load()) {
    KRVDebugPrint("[Kravik][Debug] Signal handler already installed.");
    return true;
  }
  if (const int error = crash_capture::Prepare(); error != 0) {
    KRVPrint(std::string("[Kravik][Error] Failed to initialize alternative signal stack: ") +
             crash_safe::ErrorText(error));
    KRVDebugPrint("[Kravik][Debug] Failed to install signal handlers.");
    return false;
  }
  if (!g_have_previous.load()) KRVDebugPrint("[Kravik][Debug] Initialize the previous signal handler list");
  struct sigaction ours {};
  ours.sa_sigaction = FatalSignalEntry;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  struct sigaction found[kKRVHandledSignalCount];
  for (int i = 0; i < kKRVHandledSignalCount; ++i) {
    KRVDebugPrint("[Kravik][Debug] Assigning handler for signal " + std::to_string(kKRVHandledSignals[i]));
    if (::sigaction(kKRVHandledSignals[i], &ours, &found[i]) != 0) {
      const int error = errno;
      KRVPrint("[Kravik][Error] sigaction (" + std::to_string(kKRVHandledSignals[i]) + "): " +
               crash_safe::ErrorText(error));
      for (int j = i - 1; j >= 0; --j) ::sigaction(kKRVHandledSignals[j], &found[j], nullptr);
      KRVDebugPrint("[Kravik][Debug] Failed to install signal handlers.");
      return false;
    }
  }
  // Keep what was really there before: never our own handler.
  bool first = !g_have_previous.load();
  for (int i = 0; i < kKRVHandledSignalCount; ++i) {
    if (first || !IsOurs(found[i])) g_previous[i] = found[i];
  }
  if (first) {
    for (int i = 0; i < kKRVHandledSignalCount; ++i) {
      if (IsOurs(g_previous[i])) {  // cannot happen on a first installation, but never chain to ourselves
        g_previous[i] = {};
        g_previous[i].sa_handler = SIG_DFL;
      }
    }
  }
  g_have_previous.store(true);
  for (int i = 0; i < kKRVHandledSignalCount; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "[Kravik][Debug] Install signal(%2d) handler(%s) replace previous handler(%s)",
                  kKRVHandledSignals[i], KRVPointerText(reinterpret_cast<uintptr_t>(&FatalSignalEntry)).c_str(),
                  KRVPointerText(HandlerAddress(found[i])).c_str());
    KRVDebugPrint(line);
  }

  struct sigaction walker {};
  walker.sa_sigaction = crash_capture::ThreadSignalHandler;
  sigemptyset(&walker.sa_mask);
  walker.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  ::sigaction(crash_capture::ThreadSignal(), &walker, nullptr);
  g_installed.store(true);
  KRVDebugPrint("[Kravik][Debug] Signal handlers installed.");
  return true;
}

void KRVCrashSignalHandler::uninstallHandler() {
  KRVDebugPrint("[Kravik][Info] Uninstalling signal handlers.");
  std::lock_guard<std::mutex> lock(g_install_mutex);
  if (!g_installed.load()) {
    KRVDebugPrint("[Kravik][Debug] Signal handlers were already uninstalled.");
    return;
  }
  // The actions found before ours, not the default ones: a host's handler
  // installed before the reporter (a sanitizer's, or its own crash
  // handling) would otherwise be gone for good once the crash module is
  // switched off, and a fault it handles would end the process.
  RestorePrevious();
  KRVDebugPrint("[Kravik][Debug] Signal handlers uninstalled.");
}

void KRVCrashSignalHandler::checkHandler() {
  struct sigaction current;
  if (::sigaction(SIGABRT, nullptr, &current) != 0) return;
  if (IsOurs(current)) return;
  {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (!g_installed.load()) return;  // removed on purpose: stays removed
    g_installed.store(false);
  }
  installHandler();
}

bool KRVCrashSignalHandler::isInstalled() const { return g_installed.load(); }

int KRVCrashSignalHandler::threadSignal() { return crash_capture::ThreadSignal(); }

uint64_t KRVCrashHandler::installHandlerWithCrashType(uint64_t mask) {
  if (KRVConstants::isDebugLogEnabled()) {
    char text[40];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(mask));
    KRVPrint(std::string("[Kravik][Info] crashTypes = ") + text);
  }
  uint64_t installed = 0;
  // Before the signal handler's preparation starts loading libunwind on a
  // worker: the loader's lock it holds meanwhile would hold up the caller.
  if (mask & KRVCrashTypeMaskCXXException) KRVCrashCXXHandler::resolveRuntime();
  // Linux has no platform exceptions: bit 1, like bit 4, has nothing to install.
  if (mask & KRVCrashTypeMaskUncaughtException) installed |= KRVCrashTypeMaskUncaughtException;
  if ((mask & KRVCrashTypeMaskSignal) && KRVCrashSignalHandler::sharedHandler().installHandler()) {
    installed |= KRVCrashTypeMaskSignal;
  }
  if (mask & KRVCrashTypeMaskUserException) installed |= KRVCrashTypeMaskUserException;
  if ((mask & KRVCrashTypeMaskCXXException) && KRVCrashCXXHandler::sharedHandler().installHandler()) {
    installed |= KRVCrashTypeMaskCXXException;
  }
  return installed;
}

void KRVCrashHandler::uninstallHandlerByCrashType(uint64_t mask) {
  if (mask & KRVCrashTypeMaskSignal) KRVCrashSignalHandler::sharedHandler().uninstallHandler();
  if (mask & KRVCrashTypeMaskCXXException) KRVCrashCXXHandler::sharedHandler().uninstallHandler();
}

void KRVCrashHandler::detectiveHandlerRunning() { KRVCrashSignalHandler::sharedHandler().checkHandler(); }

}  // namespace kravik
