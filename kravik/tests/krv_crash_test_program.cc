// krv_crash_test_program <kind> [options]: a program that crashes on command,
// for the crash capture's tests and benchmark.
//
// It installs the crash handlers, starts named threads, prints
//   pid <pid>
//   function <name> <start> <end>  (each crashing function's range)
//   fault <name> <address>         (the faulting instruction, where fixed)
//   ready
// on standard output, then crashes as told.
//
// Kinds: null-write, undefined-instruction, divide-by-zero, abort,
// exception, int-exception, stale-throw-site (an exception that never
// passed the program's __cxa_throw, after one that was caught),
// recursion-main, recursion-worker, two-threads (two workers fault at
// once), second-signal (a null write on the main thread, the only thread
// that takes SIGBUS, so a SIGBUS sent while the crash is captured reaches
// the capture itself), main-deaf (a worker faults while the main thread blocks every
// signal), store-locked (a fault while holding the store's lock),
// loader-locked (a null write while the thread "krv-loader" sits in a
// dl_iterate_phdr callback that never returns, holding the dynamic
// loader's lock), nested-signal-bad-frames (the program's other threads
// hear no signal; the main thread has a SIGBUS waiting, which its capture
// lets in, and faults in a function whose frame chain leads into an
// unreadable page, so that its stack walk faults too), wait (sleeps until a
// signal comes).
// Options: --threads N (N more idle threads "idle-<i>"), --no-helper (the
// helper cannot run), --helper <path> (the helper to start), --previous (a handler of the host is installed first
// and prints "previous <signal>" when called), --filter <module>,
// --context (sets the crash context), --log <line>, --session (25 page
// views, a resignation and a closed foreground period of 1.5 s from
// 1700000000000, kept by page tracking and session analytics), --values
// (the crash module keeps the context; then a tag and user values are set
// through the public interface, one of 512 characters under a 64-character
// key), --resigned (the environment module hears the program resign and
// knows the network, and says "network <text>"), --raw-stack-lines (the
// reporter is started as a program starts it, with symbolication in
// process switched off), --debug (the reporter's debug switch on).

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kravik/kravik.h"
#include "kravik/krv_analytics_manager.h"
#include "kravik/krv_config.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_environment_info.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_scene.h"
#include "kravik/krv_crash_symbols.h"
#include "kravik/krv_orrery_tracker.h"
#include "krv_crash_safe.h"
#include "test_support/keep_frames.h"

extern "C" {

ORBION_KEEP_FRAME void krv_victim_null_write() {
  asm volatile(
      ".globl krv_victim_null_write_fault\n"
      "krv_victim_null_write_fault:\n"
      "movq $0, 0\n" ::
          : "memory");
}

ORBION_KEEP_FRAME void krv_victim_undefined_instruction() {
  asm volatile(
      ".globl krv_victim_undefined_instruction_fault\n"
      "krv_victim_undefined_instruction_fault:\n"
      "ud2\n");
}

ORBION_KEEP_FRAME void krv_victim_divide_by_zero() {
  asm volatile(
      "xorl %%edx, %%edx\n"
      "movl $1, %%eax\n"
      "xorl %%ecx, %%ecx\n"
      ".globl krv_victim_divide_by_zero_fault\n"
      "krv_victim_divide_by_zero_fault:\n"
      "idivl %%ecx\n" ::
          : "eax", "ecx", "edx");
}

ORBION_KEEP_FRAME void krv_victim_abort() { std::abort(); }

ORBION_KEEP_FRAME void krv_victim_throw() { throw std::runtime_error("boom from the victim"); }

ORBION_KEEP_FRAME void krv_victim_throw_int() { throw 7; }

volatile int krv_victim_depth_limit = 1 << 30;

// Each frame holds the whole pad, so the stack runs out after some
// sixteen thousand calls. Written only at its first byte, the pad shrank
// to nothing under clang: its 48-byte frames made 175,000 calls, more than
// ThreadSanitizer's own stack of calls has room for, and the sanitizer
// wrote past that stack's end before the thread's stack ran out.
ORBION_KEEP_FRAME int krv_victim_recurse(int depth) {
  volatile char pad[512];
  pad[static_cast<unsigned>(depth) % sizeof pad] = static_cast<char>(depth);
  if (depth >= krv_victim_depth_limit) return 0;
  int below = krv_victim_recurse(depth + 1);
  return below + pad[static_cast<unsigned>(depth) % sizeof pad];
}

ORBION_KEEP_FRAME void krv_victim_caught_earlier() {
  try {
    throw std::logic_error("caught on the way");
  } catch (const std::logic_error&) {
  }
}

// An exception that never passes the program's __cxa_throw.
ORBION_KEEP_FRAME void krv_victim_rethrow_made() {
  std::rethrow_exception(std::make_exception_ptr(std::runtime_error("made, not thrown")));
}

// A null write in a frame whose unwind rule (the frame pointer's) puts the
// return address across the end of a readable page, before an unreadable
// one: a walk of this stack faults reading it (libunwind checks the page
// where a read begins, not the one where it ends).
char* krv_bad_frame_pointer = nullptr;
asm(R"(
  .text
  .globl krv_victim_bad_frames
  .type krv_victim_bad_frames, @function
krv_victim_bad_frames:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  movq krv_bad_frame_pointer(%rip), %rbp
  movq $0, 0
  .cfi_endproc
  .size krv_victim_bad_frames, .-krv_victim_bad_frames
)");
void krv_victim_bad_frames();

extern char krv_victim_null_write_fault[];
extern char krv_victim_undefined_instruction_fault[];
extern char krv_victim_divide_by_zero_fault[];
}

namespace {

constexpr const char* kTestAppKey = "4c7e91d2b0";

std::mutex g_mutex;
std::condition_variable g_changed;
int g_named = 0;

void Say(const std::string& line) {
  std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) {
  }
}

void SayAddress(const char* what, const char* name, const void* address) {
  char line[160];
  std::snprintf(line, sizeof line, "%s %s %#llx", what, name,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  Say(line);
}

// "function <name> <start> <end>": the function's range from the program's
// own symbol table.
void SayFunction(const char* name, const void* start) {
  static const kravik::LoadedImage program = kravik::ListLoadedImages().front();
  static const std::unique_ptr<kravik::ElfSymbolTable> table = kravik::ElfSymbolTable::Load(program.path);
  uint64_t at = reinterpret_cast<uint64_t>(start);
  uint64_t end = at;
  if (table) {
    if (auto found = table->lookup(at - program.base + table->firstLoadAddress())) end = at + found->size;
  }
  char line[200];
  std::snprintf(line, sizeof line, "function %s %#llx %#llx", name, static_cast<unsigned long long>(at),
                static_cast<unsigned long long>(end));
  Say(line);
}

// A named thread that waits for ever (or runs `work` first).
std::thread NamedThread(const std::string& name, void (*work)() = nullptr) {
  return std::thread([name, work] {
    kravik::KRVCrashThreadStack alt_stack;
    pthread_setname_np(pthread_self(), name.c_str());
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      ++g_named;
    }
    g_changed.notify_all();
    if (work != nullptr) work();
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait(lock, [] { return false; });
  });
}

void WaitNamed(int count) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_changed.wait(lock, [count] { return g_named >= count; });
}

// How many threads a recursion run names, the recursing one among them:
// it recurses only once every one has its name (a busy machine ran it to
// its end before krv-worker-b was named, and the report had no such thread).
// Set before the recursing thread starts.
int g_threads_to_name = 0;

void RecurseOnceAllAreNamed() {
  WaitNamed(g_threads_to_name);
  krv_victim_recurse(0);
}

void HostPrevious(int signo) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "previous %d\n", signo);
  if (::write(STDOUT_FILENO, line, static_cast<size_t>(n)) < 0) {
  }
}

std::atomic<bool> g_go{false};

void FaultWhenTold() {
  while (!g_go.load()) std::this_thread::yield();
  krv_victim_null_write();
}

// Holds the dynamic loader's lock for good: inside a dl_iterate_phdr
// callback that never returns (signals still come in). First waits until
// stacks can be walked (libunwind loaded and set up), which the lock would
// otherwise hold up.
void HoldTheLoaderLock() {
  while (!kravik::KRVCrashReporter::sharedReporter().mainThreadCallStackReturnAddresses()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::dl_iterate_phdr(
      [](dl_phdr_info*, size_t, void*) -> int {
        {
          std::lock_guard<std::mutex> lock(g_mutex);
          ++g_named;
        }
        g_changed.notify_all();
        for (;;) ::pause();
        return 0;
      },
      nullptr);
}

}  // namespace

// What a program's reporter keeps of its session as it runs: the page
// history and the last foreground period, on a clock the test knows.
static void KeepASession() {
  using namespace kravik;
  KRVOrreryTracker::sharedTracker().enableModule();
  for (int i = 0; i < 25; ++i) {
    KRVOrreryTracker::trackPageView(KRVOrreryPageName("PageController", "Page " + std::to_string(i)));
  }
  KRVOrreryTracker::sharedTracker().trackAppLifeCycleEvent(KRVOrreryLifecycleMessage(5));
  static std::atomic<int64_t> elapsed{0};
  KRVAnalyticsManager& analytics = KRVAnalyticsManager::sharedManager();
  analytics.setClock([] {
    KRVMoment moment;
    moment.steadyMs = elapsed.load();
    moment.wallMs = 1700000000000 + *moment.steadyMs;
    return moment;
  });
  analytics.enableModule();
  elapsed = 1500;
  analytics.receivedEvent(5);
  elapsed = 4000;
  analytics.receivedEvent(4);
}

// What the crash module keeps in the context as a program sets it.
static void SetValuesAsAProgramDoes() {
  using namespace kravik;
  // Where the start sequence keeps the application key the crash module copies.
  KRVDataManager::sharedManager().saveValue(KRVValue(std::string(kTestAppKey)), "com.brinmoor.kravik.appid");
  KRVCrashManager::sharedManager().startManager();
  Kravik::setTag(9007199254740993ULL);
  Kravik::setUserValue(std::string("inst-42"), std::string("instanceId"));
  Kravik::setUserValue(std::string("level 3"), std::string("stage"));
  Kravik::setUserValue(std::string(512, 'v'), std::string(64, 'k'));
}

// The environment module as a program's: it heard the program resign and
// knows the network (the service's host is this machine: reachable).
static void ResignWithTheNetworkKnown() {
  using namespace kravik;
  if (const char* root = std::getenv("ORBION_CRASH_URL")) KRVConstants::setServiceRoot(root);
  std::shared_ptr<KRVEnvironmentInfo> environment = KRVEnvironmentInfo::sharedInfo();
  environment->enableModule();
  environment->applicationDidBecomeActiveHandler();
  environment->applicationWillResignActiveHandler();
  for (int i = 0; i < 6000 && environment->reachabilityState() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Say("network " + environment->networkAPN());
}

// The reporter's start as a program calls it, configured for raw stack lines.
static void StartWithSymbolicationOff() {
  using namespace kravik;
  KravikConfig config;
  config.symbolicateInProcessEnable = false;
  Kravik::startWithAppId(std::string(kTestAppKey), &config);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: krv_crash_test_program <kind> [options]\n");
    return 2;
  }
  std::string kind = argv[1];
  int idle_threads = 0;
  bool previous = false;
  std::vector<std::string> filter;
  bool context = false;
  bool session = false;
  bool values = false;
  bool resigned = false;
  bool raw_stack_lines = false;
  std::vector<std::string> log_lines;
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--threads" && i + 1 < argc) idle_threads = std::atoi(argv[++i]);
    else if (option == "--no-helper") kravik::KRVCrashCapture::setHelperPath("/nonexistent/kravik-crash-helper");
    else if (option == "--helper" && i + 1 < argc) kravik::KRVCrashCapture::setHelperPath(argv[++i]);
    else if (option == "--previous") previous = true;
    else if (option == "--filter" && i + 1 < argc) filter.push_back(argv[++i]);
    else if (option == "--context") context = true;
    else if (option == "--session") session = true;
    else if (option == "--values") values = true;
    else if (option == "--resigned") resigned = true;
    else if (option == "--raw-stack-lines") raw_stack_lines = true;
    else if (option == "--debug") kravik::KRVConstants::enableDebugLog(true);
    else if (option == "--log" && i + 1 < argc) log_lines.push_back(argv[++i]);
    else if (option == "--thread-wait-ms" && i + 1 < argc) kravik::KRVCrashCapture::setThreadWaitMs(std::atoi(argv[++i]));
  }
  // As the programs do: stop signals blocked in every thread; and one
  // signal ignored, as a program may, and the C library's own two, as a
  // program that posix_spawn started begins.
  if (std::find(argv + 2, argv + argc, std::string("--stop-signals-blocked")) != argv + argc) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ::signal(SIGHUP, SIG_IGN);
    for (int signo = 32; signo < SIGRTMIN; ++signo) kravik::crash_safe::SetSignalIgnored(signo, true);
  }
  // Threads started from here on inherit the block.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  if (kind == "second-signal") pthread_sigmask(SIG_BLOCK, &bus, nullptr);
  // Threads started from here on hear no signal at all: none can walk a stack.
  sigset_t all;
  sigfillset(&all);
  if (kind == "nested-signal-bad-frames") pthread_sigmask(SIG_BLOCK, &all, nullptr);
  if (previous) {
    for (int signo : kravik::kKRVHandledSignals) ::signal(signo, HostPrevious);
  }
  pthread_setname_np(pthread_self(), "victim-main");
  kravik::KRVCrashReporter& reporter = kravik::KRVCrashReporter::sharedReporter();
  if (!filter.empty()) reporter.setCallStackSymbolExcludeFilter(filter);
  // A program that carries the reporter always has its application key.
  kravik::KRVCrashContext::setAppKey(kTestAppKey);
  if (context) {
    kravik::KRVCrashContext::setUserId("user-42");
    kravik::KRVCrashContext::setDeviceId("device-7");
    kravik::KRVCrashContext::setSessionId("session-9");
    kravik::KRVCrashContext::setAppVersion("3.1.4.159");
    kravik::KRVCrashContext::setSdkVersion("2.5.2.1");
    kravik::KRVCrashContext::setLastPage("GameWindowController");
    kravik::KRVCrashContext::setComponents("[CRGame,1.0] ");
    kravik::KRVCrashContext::setAppKey("e8c27a0f94");
  }
  for (const std::string& line : log_lines) kravik::KRVCrashContext::appendLog(line);
  if (session) KeepASession();
  if (values) SetValuesAsAProgramDoes();
  if (resigned) ResignWithTheNetworkKnown();
  if (raw_stack_lines) StartWithSymbolicationOff();
  if (!reporter.enableCrashReporter()) {
    std::fprintf(stderr, "the crash handlers could not be installed\n");
    return 3;
  }

  std::vector<std::thread> threads;
  threads.push_back(NamedThread("krv-worker-a"));
  threads.push_back(NamedThread("krv-worker-b"));
  for (int i = 0; i < idle_threads; ++i) threads.push_back(NamedThread("idle-" + std::to_string(i)));
  int expected = 2 + idle_threads;
  if (kind == "recursion-worker") {
    g_threads_to_name = expected + 1;
    threads.push_back(NamedThread("krv-recursing", RecurseOnceAllAreNamed));
  } else if (kind == "two-threads") {
    threads.push_back(NamedThread("krv-faulter-1", FaultWhenTold));
    threads.push_back(NamedThread("krv-faulter-2", FaultWhenTold));
    expected += 2;
  } else if (kind == "main-deaf") {
    threads.push_back(NamedThread("krv-faulter-1", FaultWhenTold));
    expected += 1;
  }
  WaitNamed(expected);

  Say("pid " + std::to_string(::getpid()));
  SayFunction("krv_victim_null_write", reinterpret_cast<const void*>(&krv_victim_null_write));
  SayFunction("krv_victim_undefined_instruction", reinterpret_cast<const void*>(&krv_victim_undefined_instruction));
  SayFunction("krv_victim_divide_by_zero", reinterpret_cast<const void*>(&krv_victim_divide_by_zero));
  SayFunction("krv_victim_abort", reinterpret_cast<const void*>(&krv_victim_abort));
  SayFunction("krv_victim_throw", reinterpret_cast<const void*>(&krv_victim_throw));
  SayFunction("krv_victim_recurse", reinterpret_cast<const void*>(&krv_victim_recurse));
  SayAddress("fault", "krv_victim_null_write", krv_victim_null_write_fault);
  SayAddress("fault", "krv_victim_undefined_instruction", krv_victim_undefined_instruction_fault);
  SayAddress("fault", "krv_victim_divide_by_zero", krv_victim_divide_by_zero_fault);
  Say("ready");

  if (kind == "null-write") krv_victim_null_write();
  else if (kind == "second-signal") {
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    krv_victim_null_write();
  }
  else if (kind == "undefined-instruction") krv_victim_undefined_instruction();
  else if (kind == "divide-by-zero") krv_victim_divide_by_zero();
  else if (kind == "abort") krv_victim_abort();
  else if (kind == "exception") krv_victim_throw();
  else if (kind == "int-exception") krv_victim_throw_int();
  else if (kind == "recursion-main") krv_victim_recurse(0);
  else if (kind == "stale-throw-site") {
    krv_victim_caught_earlier();
    krv_victim_rethrow_made();
  }
  else if (kind == "two-threads") g_go.store(true);
  else if (kind == "loader-locked") {
    // Once the program has said what it says (which reads the loader's list).
    threads.push_back(NamedThread("krv-loader", HoldTheLoaderLock));
    WaitNamed(expected + 2);  // named, then inside the callback
    krv_victim_null_write();
  }
  else if (kind == "nested-signal-bad-frames") {
    // Only the main thread hears signals again; the SIGBUS it sends itself
    // waits until its capture unblocks that signal.
    sigset_t bus_only;
    sigemptyset(&bus_only);
    sigaddset(&bus_only, SIGBUS);
    pthread_sigmask(SIG_SETMASK, &bus_only, nullptr);
    auto* pages = static_cast<char*>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ::mprotect(pages + 4096, 4096, PROT_NONE);
    krv_bad_frame_pointer = pages + 4096 - 12;  // the return address at +8 runs 4 bytes into the second page
    pthread_kill(pthread_self(), SIGBUS);
    krv_victim_bad_frames();
  }
  else if (kind == "main-deaf") {
    // The main thread hears no signal at all: the capture must not wait for it.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    g_go.store(true);
    for (;;) ::sleep(1);
  } else if (kind == "store-locked") {
    // The store's lock is held when the crash comes: the record is still
    // written, and the helper stores the report once the process is gone.
    std::string root = std::string(std::getenv("HOME")) +
                       "/Library/Application Support/com.brinmoor.kravik/v1/KRVDataManager";
    std::filesystem::create_directories(root);
    int fd = ::open((root + "/.store.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 4;
    krv_victim_null_write();
  }
  else if (kind != "wait" && kind != "recursion-worker") {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  for (;;) ::pause();
}
