// Uncaught C++ exceptions: the program's own __cxa_throw keeps each
// thread's throw-site stack, and a terminate handler hands the uncaught
// exception to the capture, then to the terminate handler found before.
//
// __cxa_throw runs on every throw: it only stores the thrown object, its
// type and one backtrace into this thread's record (no allocation; with
// the debug switch on it also says so, and a failure to say it, a throw
// inside the saying included, never changes the throw). The terminate
// handler runs in ordinary code on the throwing thread (it may allocate to
// name and describe the exception, and leaves out what it cannot allocate
// when memory has run out); the capture it calls keeps the crash-time
// contract of krv_crash_capture.cc.
// The abort that follows reaches the signal handler, which finds the crash
// captured and only passes the signal on and re-raises it.

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "kravik/krv_config.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_crash_raw_record.h"
#include "krv_crash_capture.h"
#include "plist_value.h"

namespace kravik {

namespace {

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

std::atomic<bool> g_cxx_installed{false};
std::mutex g_cxx_mutex;
std::terminate_handler g_original_terminate = nullptr;
std::atomic<ThrowFunction> g_real_throw{nullptr};

// This thread's last throw: the object, its type and the stack at the throw.
struct ThrowSite {
  void* object;
  const std::type_info* type;
  int count;
  void* frames[kKRVMaxThrowFrames];
};
thread_local ThrowSite t_site __attribute__((tls_model("initial-exec")));

// This thread is saying a line of the throw routine.
thread_local bool t_saying __attribute__((tls_model("initial-exec"))) = false;

// A debug line of the throw routine or the terminate handler. Saying it
// allocates, and may throw (memory run out: a std::bad_alloc): the line is
// then left out, and what asked for it goes on. In the throw routine that
// throw passes here again and says nothing, instead of each throw saying a
// line that throws again until the stack runs out; nor does it wait for the
// console store's lock this thread holds. In the terminate handler the
// exception still reaches the capture and the handler found before (a
// throw out of a terminate handler aborts at once, and the report would
// tell of a plain abort).
void SayNoThrow(const char* text) noexcept {
  if (t_saying || !KRVConstants::isDebugLogEnabled()) return;
  t_saying = true;
  try {
    KRVPrint(text);
  } catch (...) {
  }
  t_saying = false;
}

ThrowFunction RealThrow() {
  ThrowFunction real = g_real_throw.load(std::memory_order_acquire);
  if (real == nullptr) {
    real = reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    g_real_throw.store(real, std::memory_order_release);
  }
  return real;
}

// The object an exception_ptr refers to (libstdc++ holds just that pointer).
void* ObjectOf(const std::exception_ptr& pointer) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* object = nullptr;
  std::memcpy(&object, &pointer, sizeof object);
  return object;
}

std::string Demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text != nullptr ? text : name;
  std::free(text);
  return out;
}

template <class T>
std::string Printed(const char* format, T value) {
  char text[1000];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The exception's name and description, by the clauses of the catch table.
void Describe(const std::exception_ptr& current, std::string& name, std::string& reason) {
  reason = "(null)";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (const std::exception* e) {
    reason = e != nullptr ? e->what() : "(null)";
  } catch (char v) {
    name = "char", reason = Printed("%d", v);
  } catch (short v) {
    name = "short", reason = Printed("%d", v);
  } catch (int v) {
    name = "int", reason = Printed("%d", v);
  } catch (long v) {
    name = "long", reason = Printed("%ld", v);
  } catch (long long v) {
    name = "long long", reason = Printed("%lld", v);
  } catch (unsigned char v) {
    name = "unsigned char", reason = Printed("%u", v);
  } catch (unsigned short v) {
    name = "unsigned short", reason = Printed("%u", v);
  } catch (unsigned int v) {
    name = "unsigned int", reason = Printed("%u", v);
  } catch (unsigned long v) {
    name = "unsigned long", reason = Printed("%lu", v);
  } catch (unsigned long long v) {
    name = "unsigned long long", reason = Printed("%llu", v);
  } catch (float v) {
    name = "float", reason = Printed("%f", static_cast<double>(v));
  } catch (double v) {
    name = "double", reason = Printed("%f", v);
  } catch (long double v) {
    name = "long double", reason = Printed("%Lf", v);
  } catch (const char* v) {
    name = "char*", reason = v != nullptr ? v : "(null)";
  } catch (...) {
  }
}

// What the exception's description keeps of its throw site, for the debug
// line: the return addresses and their symbolicated lines.
std::string UserInformationText(const uint64_t* frames, uint32_t count) {
  using orbion_platform::plist::Value;
  Value::Array addresses, lines;
  std::vector<void*> pointers;
  for (uint32_t i = 0; i < count; ++i) {
    addresses.emplace_back(static_cast<unsigned long long>(frames[i]));
    pointers.push_back(reinterpret_cast<void*>(frames[i]));
  }
  if (char** symbols = count > 0 ? ::backtrace_symbols(pointers.data(), static_cast<int>(count)) : nullptr) {
    for (uint32_t i = 0; i < count; ++i) lines.emplace_back(std::string(symbols[i]));
    std::free(symbols);
  }
  return orbion_platform::plist::Describe(Value(Value::Dictionary{
      {UncaughtExceptionCallStackReturnAddress, Value(std::move(addresses))},
      {UncaughtExceptionCallStackSymbol, Value(std::move(lines))},
  }));
}

[[noreturn]] void EndByOriginalTerminate() {
  SayNoThrow("[Kravik][Debug] calling g_originalCxxTerminateHandler");
  std::terminate_handler original = g_original_terminate;
  if (original != nullptr) original();
  std::abort();
}

void KRVCPPExceptionTerminate() {
  SayNoThrow("[Kravik][Debug] Trapped c++ exception");
  std::exception_ptr current = std::current_exception();
  if (!current || !g_cxx_installed.load()) EndByOriginalTerminate();

  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string name;
  std::string reason;
  try {
    if (type != nullptr) name = Demangled(type->name());
    Describe(current, name, reason);
  } catch (...) {
    // Memory ran out while naming it: the capture goes on with what was
    // named, the type's own name at least.
  }
  const char* exception_name = !name.empty() ? name.c_str() : type != nullptr ? type->name() : "";

  // The throw site's stack, only when it is this exception's (a later
  // throw, caught meanwhile, would otherwise lend its stack).
  uint64_t frames[kKRVMaxThrowFrames];
  uint32_t count = 0;
  const ThrowSite& site = t_site;
  if (site.object != nullptr && site.object == ObjectOf(current) && site.type == type && site.count > 1) {
    for (int i = 1; i < site.count; ++i) frames[count++] = reinterpret_cast<uint64_t>(site.frames[i]);
  } else {
    void* now[kKRVMaxThrowFrames];
    int n = ::backtrace(now, kKRVMaxThrowFrames);
    for (int i = 1; i < n; ++i) frames[count++] = reinterpret_cast<uint64_t>(now[i]);
  }

  if (KRVConstants::isDebugLogEnabled()) {
    try {
      KRVPrint("[Kravik][Debug] krv_cxx_exception_handler " + std::string(exception_name) + " " + reason + " " +
               UserInformationText(frames, count));
    } catch (...) {
      // As in SayNoThrow: left out when memory has run out.
    }
  }

  crash_capture::Event event;
  event.kind = KRVRawCrashKindException;
  event.signo = -1;
  event.exceptionName = exception_name;
  event.exceptionReason = reason.c_str();
  event.throwFrames = frames;
  event.throwFrameCount = count;
  crash_capture::Capture(event);
  EndByOriginalTerminate();
}

}  // namespace

KRVCrashCXXHandler& KRVCrashCXXHandler::sharedHandler() {
  static KRVCrashCXXHandler* handler = new KRVCrashCXXHandler();
  return *handler;
}

void KRVCrashCXXHandler::resolveRuntime() {
  // Once: the start resolves early, and installHandler() again for callers
  // that install it alone.
  static const bool resolved = [] {
    RealThrow();
    void* warm[4];
    ::backtrace(warm, 4);  // its first call loads the unwinder; not during a throw
    return true;
  }();
  (void)resolved;
}

bool KRVCrashCXXHandler::installHandler() {
  KRVDebugPrint("[Kravik][Debug] Installing C++ exception handler.");
  resolveRuntime();
  std::lock_guard<std::mutex> lock(g_cxx_mutex);
  if (g_cxx_installed.load()) {
    KRVDebugPrint("[Kravik][Debug] C++ exception handler already installed.");
    return true;
  }
  std::terminate_handler found = std::set_terminate(KRVCPPExceptionTerminate);
  if (found != KRVCPPExceptionTerminate) g_original_terminate = found;
  g_cxx_installed.store(true);
  return true;
}

void KRVCrashCXXHandler::uninstallHandler() {
  KRVDebugPrint("[Kravik][Debug] Uninstalling C++ exception handler.");
  std::lock_guard<std::mutex> lock(g_cxx_mutex);
  if (!g_cxx_installed.load()) {
    KRVDebugPrint("[Kravik][Debug] C++ exception handler already uninstalled.");
    return;
  }
  std::set_terminate(g_original_terminate);
  g_cxx_installed.store(false);
}

bool KRVCrashCXXHandler::isInstalled() const { return g_cxx_installed.load(); }

}  // namespace kravik

namespace __cxxabiv1 {

// Every throw of the program passes here first (the executable's definition
// comes before the C++ runtime's), then goes on to the runtime's own. The
// attribute is spelled as the C++ runtime's own declaration spells it.
extern "C" __attribute__((noreturn)) void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
  const bool installed = kravik::g_cxx_installed.load(std::memory_order_relaxed);
  kravik::ThrowSite& site = kravik::t_site;
  // The record is this thread's own, zero until its first throw.
  const bool first = site.object == nullptr;
  kravik::SayNoThrow("[Kravik][Debug] __cxa_throw");
  // No platform exception types on Linux: every throw is a C++ one.
  if (installed) {
    kravik::SayNoThrow("[Kravik][Debug] 1");
    if (first) kravik::SayNoThrow("[Kravik][Debug] 2");
  }
  kravik::ThrowFunction real = kravik::RealThrow();
  kravik::SayNoThrow("[Kravik][Debug] __original__cxa_throw");
  // Recorded once every line is said: a throw inside one (memory run out)
  // passes here too and records its own site, which this one's replaces.
  if (installed) {
    site.object = object;
    site.type = type;
    site.count = ::backtrace(site.frames, kravik::kKRVMaxThrowFrames);
  }
  if (real == nullptr) std::abort();
  real(object, type, destructor);
  __builtin_unreachable();
}

}  // namespace __cxxabiv1
