// The crash handlers' installation, the pure rules of the capture, the
// scene records' texts, the resolvers and the record format.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_raw_record.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_crash_scene.h"
#include "kravik/krv_crash_symbols.h"
#include "kravik/krv_config.h"
#include "kravik/krv_console_store.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "krv_crash_arena.h"
#include "test_support/forked_child.h"
#include "test_support/temp_dir.h"
#include "test_support/keep_frames.h"
#include "krv_crash_capture.h"

namespace kravik {
namespace {

extern "C" ORBION_KEEP_FRAME int krv_crash_test_marker(int x) {
  asm volatile("" ::: "memory");
  return x * 3 + 1;
}

TEST(CrashNames, SignalsAndCodesByLinuxNumbers) {
  struct Row {
    int signo, code;
    const char *name, *code_name;
  } rows[] = {
      {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"},
      {SIGBUS, BUS_ADRALN, "SIGBUS", "BUS_ADRALN"},     {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},
      {SIGFPE, FPE_FLTDIV, "SIGFPE", "FPE_FLTDIV"},     {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},
      {SIGTRAP, TRAP_BRKPT, "SIGTRAP", "TRAP_BRKPT"},   {SIGABRT, SI_TKILL, "SIGABRT", ""},
      {SIGSEGV, SI_USER, "SIGSEGV", "SI_USER"},         {SIGSEGV, 99, "SIGSEGV", ""},
      {SIGUSR1, 0, "Unknown", "SI_USER"},  // 10 is SIGUSR1 here, not SIGBUS
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KRVSignalName(row.signo), row.name) << row.signo;
    EXPECT_EQ(KRVSignalCodeName(row.signo, row.code), row.code_name) << row.signo << "/" << row.code;
  }
  EXPECT_EQ(SIGBUS, 7);
}

TEST(CrashCaptureRules, FaultAddressOnlyForFaults) {
  EXPECT_TRUE(crash_capture::HasFaultAddress(SIGSEGV, SEGV_MAPERR));
  EXPECT_TRUE(crash_capture::HasFaultAddress(SIGFPE, FPE_INTDIV));
  EXPECT_FALSE(crash_capture::HasFaultAddress(SIGSEGV, SI_USER));   // kill: si_addr is the sender's pid
  EXPECT_FALSE(crash_capture::HasFaultAddress(SIGABRT, SI_TKILL));  // abort
  EXPECT_FALSE(crash_capture::HasFaultAddress(SIGSEGV, SI_QUEUE));
}

TEST(CrashCaptureRules, ThreadsThatBlockTheSignalAreKnownFromTheirStatus) {
  struct Row {
    const char* status;
    int signo;
    bool blocks;
  } rows[] = {
      {"Name:\tx\nSigBlk:\t0000000000010000\nSigIgn:\tffffffffffffffff\n", SIGCHLD, true},
      {"Name:\tx\nSigBlk:\t0000000000010000\n", SIGSEGV, false},
      {"SigBlk:\tfffffffe7ffbfeff\n", 34, true},            // a sanitizer's own thread
      {"SigBlk:\tfffffffe7ffbfeff\n", SIGKILL, false},
      {"SigBlk:\t8000000000000000\n", 64, true},
      {"SigPnd:\tffffffffffffffff\nShdPnd:\t0\n", 34, false},  // no mask line
      {"", 34, false},
      {"SigBlk:\tffffffffffffffff", 0, false},               // no signal number
  };
  for (const Row& row : rows) {
    EXPECT_EQ(crash_capture::StatusBlocksSignal(row.status, row.signo), row.blocks) << row.status << row.signo;
  }
}

TEST(CrashCaptureRules, KeptFramesCutRunawayStacksFromTheTop) {
  struct Row {
    uint32_t depth, first, count;
  } rows[] = {{0, 0, 0}, {10, 0, 10}, {500, 0, 500}, {799, 0, 500}, {800, 300, 500}, {1000, 500, 500}};
  for (const Row& row : rows) {
    crash_capture::Kept kept = crash_capture::KeptFrames(row.depth, 500);
    EXPECT_EQ(kept.first, row.first) << row.depth;
    EXPECT_EQ(kept.count, row.count) << row.depth;
  }
}

TEST(CrashScene, FrameTexts) {
  KRVStackFrame frame;
  frame.index = 3;
  frame.module = std::string(29, 'm');
  frame.loadAddress = 0x1234;
  frame.baseAddress = 0x1000;
  frame.offset = 0x34;
  EXPECT_EQ(frame.frame(), "3  " + std::string(29, 'm') + "  0x0000000000001234 0x0000000000001000 + 52");
  frame.module = std::string(30, 'm');
  frame.symbol = "main + 4";
  EXPECT_EQ(frame.frameSymbol(), "3  " + std::string(30, 'm') + " 0x0000000000001234 main + 4");
  frame.module.clear();
  frame.loadAddress = 0;
  EXPECT_EQ(frame.frame(), "3 " + std::string(30, ' ') + " 000000000000000000 0x0000000000001000 + 52");
  EXPECT_EQ(frame.debugDescription(), "3   000000000000000000 0x0000000000001000 + 52");
}

TEST(CrashScene, ThreadTextsFallBackInOrder) {
  KRVStackFrame a;
  a.module = "libc.so.6";
  a.symbol = "raise + 1";
  KRVThreadInfo thread;
  thread.backtrace = {a};
  EXPECT_EQ(thread.callStackSymbols().size(), 1u);
  EXPECT_NE(thread.callStackSymbols()[0].find("raise + 1"), std::string::npos);
  EXPECT_EQ(thread.callStack()[0].find("raise + 1"), std::string::npos);
  // Without an exception stack: the plain frame text of the stack frames.
  EXPECT_EQ(thread.exceptionCallStackSymbols(), thread.callStack());
  thread.exceptionCallStack = {a};
  EXPECT_EQ(thread.exceptionCallStackSymbols(), thread.callStackSymbols());
}

TEST(CrashScene, RegisterBlockFourToALine) {
  KRVCrashReport report;
  KRVThreadInfo crashed;
  crashed.index = 2;
  report.crashedThread = crashed;
  std::vector<KRVRegisterInfo> registers;
  for (int i = 0; i < kKRVRawRegisterCount; ++i) registers.push_back({KRVRegisterName(i), static_cast<uint64_t>(i)});
  report.setRegisterList(registers);
  report.setRegisterList({});  // an empty list keeps what is there
  std::string block = report.threadState();
  EXPECT_EQ(block.rfind("Thread 2 crashed with ARM Thread State (64-bit):\n", 0), 0u);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 6);
  EXPECT_NE(block.find("   rax:000000000000000000   rbx:0x0000000000000001"), std::string::npos);
  EXPECT_EQ(block.substr(block.rfind('\n') + 1), "    gs:0x0000000000000014");
  EXPECT_EQ(report.identifier, report.identifier);
  EXPECT_EQ(report.identifier.size(), 36u);
}

TEST(CrashScene, ThreadKeysStayDistinct) {
  std::vector<KRVThreadInfo> threads(3);
  threads[0].index = 1;
  threads[0].name = "2x";
  threads[1].index = 12;
  threads[1].name = "x";
  threads[2].index = 300;  // wider than 8 bits
  threads[2].name = "";
  EXPECT_EQ(ThreadKeys(threads), (std::vector<std::string>{"12x", "12x (2)", "300"}));

  std::vector<KRVThreadInfo> many(301);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].index = static_cast<uint32_t>(i);
    many[i].name = "idle-" + std::to_string(i % 7);
  }
  std::vector<std::string> keys = ThreadKeys(many);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 301u);
}

TEST(CrashScene, ExcludeFilterMatchesWholeModulesBetweenBlanks) {
  std::vector<std::string> lines = {"0   libfoo.so                      0x0000000000001000 f + 1",
                                    "1   libbarbaz.so                   0x0000000000002000 g + 2"};
  EXPECT_EQ(KRVCrashReporter::matchExcludeFilter({"libfoo.so"}, lines), std::optional<std::string>("libfoo.so"));
  EXPECT_EQ(KRVCrashReporter::matchExcludeFilter({"barbaz.so", "libbar"}, lines), std::nullopt);
  EXPECT_EQ(KRVCrashReporter::matchExcludeFilter({}, lines), std::nullopt);
  EXPECT_EQ(KRVCrashReporter::matchExcludeFilter({"libfoo.so"}, {}), std::nullopt);
}

TEST(CrashScene, ImageNamesAndBuildIds) {
  EXPECT_EQ(ImageNameOfPath("/usr/lib/libc.so.6"), "libc.so.6");
  EXPECT_EQ(ImageNameOfPath("noslash"), "???");
  const uint8_t id[20] = {0xab, 0x01};
  EXPECT_EQ(BuildIdText(id, 20), "ab010000000000000000000000000000");
  EXPECT_EQ(BuildIdText(id, 1), "ab000000000000000000000000000000");
  EXPECT_EQ(BuildIdText(nullptr, 0), "");
  EXPECT_EQ(KRVBinaryImage::formatAddress(0x10), "0x0000000000000010");
  // "%p" as the report service knows it: never glibc's "(nil)".
  EXPECT_EQ(KRVPointerText(0), "0x0");
  EXPECT_EQ(KRVPointerText(0x7f12ab000000), "0x7f12ab000000");
}

TEST(CrashSymbols, InProcessAndFromTheFileAgree) {
  uint64_t address = reinterpret_cast<uint64_t>(&krv_crash_test_marker) + 4;
  std::vector<KRVStackFrame> live = KRVThreadBacktraceSymbolicate({address, 1, address + 1});
  ASSERT_EQ(live.size(), 2u);  // an address of 1 gives no frame
  EXPECT_EQ(live[1].index, 2u);
  ASSERT_TRUE(live[0].symbol);
  EXPECT_EQ(*live[0].symbol, "krv_crash_test_marker + 4");
  EXPECT_EQ(live[0].module, "kravik_crash_test");

  std::vector<LoadedImage> images = ListLoadedImages();
  ASSERT_FALSE(images.empty());
  const LoadedImage& exe = images.front();
  EXPECT_EQ(exe.name, "kravik_crash_test");
  EXPECT_EQ(exe.uuid.size(), 32u);
  std::unique_ptr<ElfSymbolTable> table = ElfSymbolTable::Load(exe.path);
  ASSERT_TRUE(table);
  std::optional<ElfSymbolTable::Found> found = table->lookup(address - exe.base + table->firstLoadAddress());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "krv_crash_test_marker");
  EXPECT_FALSE(ElfSymbolTable::Load("/etc/hostname"));
}

// Installation keeps the host's handlers: removal puts them back, and a
// later installation never keeps the reporter's own handler as "previous".
void HostSegv(int) {}
void OtherAbort(int) {}

sighandler_t CurrentHandler(int signo) {
  struct sigaction action;
  sigaction(signo, nullptr, &action);
  return action.sa_handler;
}

TEST(CrashHandlers, RemovalRestoresTheRealPreviousActions) {
  signal(SIGSEGV, HostSegv);
  signal(SIGBUS, SIG_IGN);
  KRVCrashSignalHandler& handler = KRVCrashSignalHandler::sharedHandler();
  ASSERT_TRUE(handler.installHandler());
  ASSERT_TRUE(handler.installHandler());  // twice: no change
  EXPECT_NE(CurrentHandler(SIGSEGV), HostSegv);
  handler.uninstallHandler();
  EXPECT_EQ(CurrentHandler(SIGSEGV), HostSegv);
  EXPECT_EQ(CurrentHandler(SIGBUS), SIG_IGN);
  EXPECT_EQ(CurrentHandler(SIGABRT), SIG_DFL);

  ASSERT_TRUE(handler.installHandler());  // again: the previous ones are still the host's
  signal(SIGABRT, OtherAbort);            // someone takes SIGABRT over
  handler.checkHandler();
  EXPECT_TRUE(handler.isInstalled());
  EXPECT_NE(CurrentHandler(SIGABRT), OtherAbort);
  handler.uninstallHandler();
  EXPECT_EQ(CurrentHandler(SIGSEGV), HostSegv);
  EXPECT_EQ(CurrentHandler(SIGABRT), OtherAbort);
  EXPECT_FALSE(handler.isInstalled());
  handler.checkHandler();  // removed on purpose: stays removed
  EXPECT_FALSE(handler.isInstalled());
}

TEST(CrashHandlers, MaskAndReporterResults) {
  EXPECT_EQ(KRVCrashHandler::installHandlerWithCrashType(KRVCrashTypeMaskReporter), 23u);
  EXPECT_TRUE(KRVCrashCXXHandler::sharedHandler().isInstalled());
  EXPECT_TRUE(KRVCrashReporter::sharedReporter().enableCrashReporter());
  EXPECT_FALSE(KRVCrashReporter::sharedReporter().disableCrashReporter());
  EXPECT_FALSE(KRVCrashSignalHandler::sharedHandler().isInstalled());
  EXPECT_FALSE(KRVCrashCXXHandler::sharedHandler().isInstalled());
  EXPECT_FALSE(KRVCrashReporter::sharedReporter().hasCrashIncident());
  // Exceptions thrown and caught still work through the program's own throw.
  KRVCrashReporter::sharedReporter().enableCrashReporter();
  for (int i = 0; i < 3; ++i) {
    try {
      throw std::runtime_error("caught");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "caught");
    }
  }
}

// A sanitizer's allocator ends the program where memory runs out instead
// of throwing std::bad_alloc, so only the normal build can run out of it
// for real: the tests below are built there alone.
#if !defined(ORBION_ADDRESS_SANITIZER) && !defined(ORBION_THREAD_SANITIZER)

struct Block {
  Block* next;
};
Block* g_held = nullptr;  // what ExhaustMemory took

// Runs this process out of memory: the address space held to a little
// more than it holds now, then blocks ever smaller taken until none is
// left, not even of 8 bytes (they stay held, in a list that allocates
// nothing more). Returns how many allocations failed, each a
// std::bad_alloc caught; exits with 2 or 3 when the limit cannot be set.
int ExhaustMemory() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages <= 0) ::_exit(2);
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
  const struct rlimit address_space {limit, limit};
  if (::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(3);
  int failures = 0;
  for (std::size_t size = 1u << 20; size >= sizeof(Block);) {
    try {
      Block* block = static_cast<Block*>(::operator new(size));
      block->next = g_held;
      g_held = block;
    } catch (const std::bad_alloc&) {
      ++failures;
      size /= 2;
    }
  }
  return failures;
}

// Gives back what ExhaustMemory took.
void ReleaseMemory() {
  while (g_held != nullptr) ::operator delete(std::exchange(g_held, g_held->next));
}

// With the debug switch on, the program's throw routine says each throw.
// When memory has run out, a std::bad_alloc still reaches its handler:
// saying the throw cannot allocate, and must not throw again without end.
TEST(CrashHandlers, WithTheDebugSwitchOnABadAllocStillReachesItsHandler) {
  test_support::ForkedChild child([] {
    KRVConstants::enableDebugLog(true);
    KRVCrashCXXHandler::sharedHandler().installHandler();
    return ExhaustMemory() > 0 ? 42 : 4;
  });
  const int status = child.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

// With the debug switch on, an uncaught std::bad_alloc thrown when memory
// has run out still goes through the whole terminate handler to the
// handler found before it: its lines cannot be said, and a throw out of the
// handler would abort at once, the report telling of a plain abort.
TEST(CrashHandlers, WithTheDebugSwitchOnAnUncaughtBadAllocReachesTheHandlerBefore) {
  test_support::ForkedChild child([] {
    KRVConstants::enableDebugLog(true);
    std::set_terminate([] { ::_exit(7); });
    KRVCrashCXXHandler::sharedHandler().installHandler();
    ExhaustMemory();
    // Uncaught: out of a function that may not throw (the child's own
    // frame would catch it).
    [] () noexcept { (void)::operator new(64); }();
    return 4;
  });
  const int status = child.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Throws an int, the one exception that needs no memory where none is
// left (its object comes from the runtime's emergency pool).
ORBION_KEEP_FRAME void ThrowTheOuterException() { throw 42; }

// With the debug switch on and memory run out, saying the throw routine's
// lines throws inside them: those throws pass the routine too, and must not
// leave their site in place of the outer exception's. Caught, memory given
// back and the exception rethrown uncaught, the terminate handler names
// the function that threw it first in the stack it says.
TEST(CrashHandlers, WithTheDebugSwitchOnAThrowInsideTheThrowRoutinesLinesLeavesTheOuterSite) {
  test_support::ForkedChild child([] {
    KRVConstants::enableDebugLog(true);
    std::set_terminate([] { ::_exit(7); });
    KRVCrashCXXHandler::sharedHandler().installHandler();
    std::exception_ptr caught;
    if (ExhaustMemory() == 0) return 4;
    try {
      ThrowTheOuterException();
    } catch (...) {
      caught = std::current_exception();
    }
    ReleaseMemory();
    [&caught]() noexcept { std::rethrow_exception(caught); }();
    return 5;
  });
  const int status = child.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 7);
  std::string said;
  for (const KRVConsoleRecord& record : KRVConsoleStore::recordsForProcess(child.pid())) {
    if (record.message.rfind("[Kravik][Debug] krv_cxx_exception_handler int 42 ", 0) == 0) said = record.message;
  }
  ASSERT_FALSE(said.empty());
  // The first return address the line lists lies in the throwing function
  // (the one before it, within: a call that never returns may end it).
  const std::string key = "kUncaughtExceptionCallStackReturnAddress";
  const size_t digits = said.find_first_of("0123456789", said.find(key) + key.size());
  ASSERT_NE(digits, std::string::npos) << said;
  const uint64_t first = std::stoull(said.substr(digits));
  const LoadedImage program = ListLoadedImages().front();
  const std::unique_ptr<ElfSymbolTable> table = ElfSymbolTable::Load(program.path);
  ASSERT_TRUE(table);
  std::optional<ElfSymbolTable::Found> found = table->lookup(first - 1 - program.base + table->firstLoadAddress());
  ASSERT_TRUE(found) << said;
  EXPECT_NE(found->name.find("ThrowTheOuterException"), std::string::npos) << found->name << "\n" << said;
}

#endif  // the normal build

// The terminate handler with no exception in flight says so with the
// debug switch on, and ends by the handler found before it.
TEST(CrashHandlers, TerminateWithoutAnExceptionGoesToTheHandlerBefore) {
  test_support::ForkedChild child([] {
    KRVConstants::enableDebugLog(true);
    std::set_terminate([] { ::_exit(7); });
    KRVCrashCXXHandler::sharedHandler().installHandler();
    std::terminate();
    return 0;
  });
  const int status = child.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::vector<std::string> said;
  for (const KRVConsoleRecord& record : KRVConsoleStore::recordsForProcess(child.pid())) said.push_back(record.message);
  EXPECT_EQ(said, (std::vector<std::string>{"[Kravik][Debug] Installing C++ exception handler.",
                                            "[Kravik][Debug] Trapped c++ exception",
                                            "[Kravik][Debug] calling g_originalCxxTerminateHandler"}));
}

// Any process of the user can queue the thread signal with a value of its
// choosing: the handler writes only to requests this process registered.
TEST(CrashSnapshots, AForgedRequestWritesNothing) {
  ASSERT_TRUE(KRVCrashReporter::sharedReporter().enableCrashReporter());
  alignas(crash_capture::SnapshotRequest) static unsigned char target[sizeof(crash_capture::SnapshotRequest)];
  std::memset(target, 0, sizeof target);
  target[0] = 1;  // reads as "sent"
  unsigned char before[sizeof target];
  std::memcpy(before, target, sizeof target);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = crash_capture::ThreadSignal();
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_ptr = target;
  ASSERT_EQ(::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)),
                      crash_capture::ThreadSignal(), &info),
            0);
  // Delivered to this thread before the call returned; a real request
  // still gets its answer.
  EXPECT_EQ(std::memcmp(before, target, sizeof target), 0);
  EXPECT_TRUE(KRVCrashReporter::sharedReporter().allThreadCallStackSymbols());
}

// A named thread that waits until it is released (or the object goes);
// `prepare` runs on it first.
class ParkedThread {
 public:
  ParkedThread(const char* name, std::function<void()> prepare = {}) {
    thread_ = std::thread([this, name, prepare = std::move(prepare)] {
      if (prepare) prepare();
      pthread_setname_np(pthread_self(), name);
      std::unique_lock<std::mutex> lock(mutex_);
      named_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return stop_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return named_; });
  }
  ~ParkedThread() { Release(); }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool named_ = false, stop_ = false;
  std::thread thread_;
};

TEST(CrashSnapshots, EveryThreadWalksItself) {
  KRVSetSnapshotWaitMs(30000);  // answers come; a loaded machine may be slow
  ASSERT_TRUE(KRVCrashReporter::sharedReporter().enableCrashReporter());
  ParkedThread worker("snapshot-peer");
  std::optional<KRVCrashReport> report = KRVCrashReporter::sharedReporter().allThreadCallStackSymbols();
  std::optional<std::vector<uint64_t>> main_stack;
  // The asker starts only once this thread is back from making it: while a
  // thread is being made its maker blocks every signal, and a thread that
  // blocks the snapshot's signal is (rightly) not asked.
  std::promise<void> go;
  std::thread asker([&, started = go.get_future()] {
    started.wait();
    main_stack = KRVCrashReporter::sharedReporter().mainThreadCallStackReturnAddresses();
  });
  go.set_value();
  asker.join();
  worker.Release();
  ASSERT_TRUE(report);
  bool found_peer = false, found_self = false;
  for (const KRVThreadInfo& t : report->threads) {
    if (t.name == "snapshot-peer") {
      found_peer = true;
      EXPECT_FALSE(t.stackFrames.empty());
    }
    if (t.isHighLightedThread()) {
      found_self = true;
      EXPECT_EQ(t.index, 0u);
    }
  }
  EXPECT_TRUE(found_peer);
  EXPECT_TRUE(found_self);
  EXPECT_FALSE(report->images.empty());
  ASSERT_TRUE(main_stack);
  EXPECT_FALSE(main_stack->empty());
  // On the main thread itself there is no main-thread snapshot.
  EXPECT_FALSE(KRVCrashReporter::sharedReporter().mainThreadCallStackReturnAddresses());
}

// A thread that blocks every signal can never answer: the snapshot does not
// wait for it, however long the wait is set.
TEST(CrashSnapshots, AThreadThatBlocksEverySignalIsNotWaitedFor) {
  KRVSetSnapshotWaitMs(24 * 60 * 60 * 1000);
  ASSERT_TRUE(KRVCrashReporter::sharedReporter().enableCrashReporter());
  ParkedThread deaf("deaf-peer", [] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
  });
  auto snapshot = std::async(std::launch::async, [] { return KRVCrashReporter::sharedReporter().allThreadCallStackSymbols(); });
  bool answered = snapshot.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  deaf.Release();
  KRVSetSnapshotWaitMs(30000);
  if (!answered) {
    // The snapshot still waits for the deaf thread, and the future would wait for it.
    std::fprintf(stderr, "the snapshot waited for a thread that blocks every signal\n");
    std::_Exit(1);
  }
  std::optional<KRVCrashReport> report = snapshot.get();
  ASSERT_TRUE(report);
  bool listed = false;
  for (const KRVThreadInfo& t : report->threads) {
    if (t.name != "deaf-peer") continue;
    listed = true;
    EXPECT_TRUE(t.stackFrames.empty());
  }
  EXPECT_TRUE(listed);
}

// A page history longer than its field keeps its newest whole lines; a
// last line longer than the field keeps its end.
TEST(CrashContext, APageHistoryTooLongKeepsItsNewestLines) {
  const size_t field = sizeof(KRVRawContext::lastPage);
  struct Case {
    const char* name;
    std::string history;
    std::string kept;
  };
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += (i ? "\n" : "") + std::string(60, static_cast<char>('a' + i % 26));
  const std::string newest = lines.substr(lines.find('\n', lines.size() - (field - 1)) + 1);
  const std::string one_long(field + 10, 'x');
  const Case cases[] = {
      {"fits", "first\nsecond", "first\nsecond"},
      {"oldest lines dropped", lines, newest},
      {"one line longer than the field", "old\n" + one_long, one_long.substr(one_long.size() - (field - 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KRVCrashContext::setLastPage(c.history);
    KRVRawContext copy;
    ASSERT_TRUE(crash_arena::ReadContext(crash_arena::Get(), copy));
    EXPECT_EQ(std::string(copy.lastPage), c.kept);
  }
  EXPECT_LT(newest.size(), field);
  EXPECT_GT(newest.size(), field - 62);  // no more than one line short
}

// A setter running while the crash copies the context (another thread, or
// the crashing thread itself) must leave the copy whole: one context or the
// other, never half of each.
TEST(CrashContext, ACopyTakenDuringSettersIsNeverTorn) {
  const std::string as(1000, 'a'), bs(1000, 'b');
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop.load(); ++i) KRVCrashContext::setComponents(i % 2 ? as : bs);
  });
  int torn = 0, copies = 0;
  for (int i = 0; i < 20000; ++i) {
    KRVRawContext copy;
    if (!crash_arena::ReadContext(crash_arena::Get(), copy)) continue;
    ++copies;
    std::string text(copy.components);
    if (text.empty()) continue;  // before the first setter call
    if (text != as && text != bs) ++torn;
  }
  stop.store(true);
  setter.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(copies, 0);
}

// The user values ride in fixed fields: the first 16 given, a key or value
// longer than its field cut (never written past it), an emptied list leaves
// nothing behind.
TEST(CrashContext, TheTagAndUserValuesAreBoundedAndCutNeverOverflowed) {
  const size_t key_field = sizeof(KRVRawUserValue::key), value_field = sizeof(KRVRawUserValue::value);
  std::vector<std::pair<std::string, std::string>> values;
  values.emplace_back("C03_" + std::string(80, 'k'), "short");
  values.emplace_back("C03_long", std::string(600, 'v'));
  for (int i = 0; i < 18; ++i) values.emplace_back("C03_n" + std::to_string(100 + i), std::to_string(i));
  KRVCrashContext::setTag(9007199254740993ULL);
  KRVCrashContext::setUserValues(values);
  KRVRawContext copy;
  ASSERT_TRUE(crash_arena::ReadContext(crash_arena::Get(), copy));
  EXPECT_EQ(copy.hasTag, 1);
  EXPECT_EQ(copy.tag, 9007199254740993ULL);
  ASSERT_EQ(copy.userValueCount, static_cast<uint32_t>(kKRVMaxContextUserValues));
  EXPECT_EQ(std::string(copy.userValues[0].key), values[0].first.substr(0, key_field - 1));
  EXPECT_EQ(std::string(copy.userValues[1].value), std::string(value_field - 1, 'v'));
  for (int i = 0; i < kKRVMaxContextUserValues; ++i) {
    EXPECT_EQ(copy.userValues[i].key[key_field - 1], '\0') << i;
    EXPECT_EQ(copy.userValues[i].value[value_field - 1], '\0') << i;
  }
  EXPECT_EQ(std::string(copy.userValues[15].key), "C03_n113");  // the 17th and later are left out

  KRVCrashContext::setUserValues({{"C03_only", "one"}});
  ASSERT_TRUE(crash_arena::ReadContext(crash_arena::Get(), copy));
  EXPECT_EQ(copy.userValueCount, 1u);
  EXPECT_EQ(std::string(copy.userValues[0].value), "one");
  EXPECT_EQ(copy.userValues[1].key[0], '\0');  // nothing of the longer list behind it
}

// The stored values the crash context keeps, each with the value saved
// first and the one saved meanwhile.
struct FollowedValue {
  const char* key;
  KRVValue older;
  KRVValue newer;
};
std::vector<FollowedValue> FollowedValues() {
  return {
      {"com.brinmoor.kravik.userid", KRVValue("user-older"), KRVValue("user-newer")},
      {"com.brinmoor.kravik.sessionid", KRVValue("session-older"), KRVValue("session-newer")},
      {"com.brinmoor.kravik.tag", KRVValue(7), KRVValue(8)},
      {"com.brinmoor.kravik.userKV", KRVValue(KRVValue::Dictionary{{"C03_k", KRVValue("older")}}),
       KRVValue(KRVValue::Dictionary{{"C03_k", KRVValue("newer")}})},
  };
}

// Whether the crash context holds the newer values of FollowedValues().
void ExpectNewerValuesInTheContext() {
  KRVRawContext copy;
  ASSERT_TRUE(crash_arena::ReadContext(crash_arena::Get(), copy));
  EXPECT_EQ(std::string(copy.userId), "user-newer");
  EXPECT_EQ(std::string(copy.sessionId), "session-newer");
  EXPECT_EQ(copy.tag, 8u);
  ASSERT_EQ(copy.userValueCount, 1u);
  EXPECT_EQ(std::string(copy.userValues[0].value), "newer");
}

// A value the host sets on its own thread while the crash module's start
// reads the stored ones (between its read and its copy into the context):
// the context keeps the newer value, not the one the start read before.
TEST(CrashContext, AValueSetWhileTheModuleStartsIsNotUndoneByTheOlderOne) {
  KRVDataManager& store = KRVDataManager::sharedManager();
  for (const FollowedValue& v : FollowedValues()) store.saveValue(v.older, v.key);
  KRVCrashManager& manager = KRVCrashManager::sharedManager();
  manager.setPendingDelay(std::chrono::hours(1));
  bool set_meanwhile = false;
  KRVCrashManager::setContextReadHook([&] {
    set_meanwhile = true;
    std::thread host([&] {
      for (const FollowedValue& v : FollowedValues()) store.saveValue(v.newer, v.key);
    });
    host.join();  // its calls to the module's follower are over
  });
  ASSERT_TRUE(manager.enableModule());
  KRVCrashManager::setContextReadHook(nullptr);
  ASSERT_TRUE(set_meanwhile) << "the module had started before";
  ExpectNewerValuesInTheContext();
  manager.disableModule();
}

// Two savers on two threads: the first one's call reaches the module's
// follower only after the second one's (the test's own subscriber, called
// first, makes the second change in between). The context keeps the value
// stored last.
TEST(CrashContext, ALateCallOfAnEarlierChangeDoesNotUndoALaterOne) {
  class SecondSaver final : public KRVDataManagerKVOProtocol {
   public:
    void dataManagerNotifyValue(const std::optional<KRVValue>&, const std::string& key) override {
      for (const FollowedValue& v : FollowedValues()) {
        if (key != v.key || saved_.count(key) != 0) continue;
        saved_.insert(key);
        std::thread([&] { KRVDataManager::sharedManager().saveValue(v.newer, v.key); }).join();
      }
    }

   private:
    std::set<std::string> saved_;
  };
  KRVDataManager& store = KRVDataManager::sharedManager();
  auto second = std::make_shared<SecondSaver>();
  for (const FollowedValue& v : FollowedValues()) store.addSubscriber(second, v.key);
  KRVCrashManager& manager = KRVCrashManager::sharedManager();
  manager.setPendingDelay(std::chrono::hours(1));
  ASSERT_TRUE(manager.enableModule());
  for (const FollowedValue& v : FollowedValues()) store.saveValue(v.older, v.key);
  ExpectNewerValuesInTheContext();
  manager.disableModule();
  store.removeSubscriber(second, std::nullopt);
}

// A record its crashed process could not write leaves an empty marker; the
// next start logs the loss and removes it, unless a helper still holds it.
// A record of the calling process's own pid is left alone.
TEST(CrashRecord, ALostRecordsMarkerIsLoggedOnceUnlessAHelperHoldsIt) {
  const struct {
    const char* name;
    std::optional<int64_t> pid;
  } names[] = {{"crash-4242-1700000000123-krv_program.krvlost", 4242},
               {"crash-1-2-a.b-c.krvlost", 1},
               {"crash-x-2-a.krvlost", std::nullopt},
               {"crash-4242-1700000000123.krvraw", std::nullopt}};
  for (const auto& n : names) {
    std::optional<KRVLostCrash> lost = KRVLostCrashOfName(n.name);
    EXPECT_EQ(lost ? std::optional<int64_t>(lost->pid) : std::nullopt, n.pid) << n.name;
  }
  EXPECT_EQ(KRVLostCrashOfName(names[0].name)->program, "krv_program");
  EXPECT_EQ(KRVLostCrashOfName(names[0].name)->timeMs, 1700000000123);

  test_support::TempDir dir;
  const std::string folder = dir.path();
  // This process's own crash would be its helper's: never taken here.
  const std::string own = folder + "/crash-" + std::to_string(::getpid()) + "-1700000000000.krvraw";
  ASSERT_TRUE(test_support::WriteFile(own, "not yet whole"));
  const std::string lost = folder + "/crash-4242-1700000000123-krv_program.krvlost";
  const std::string held = folder + "/crash-4343-1700000000456-krv_program.krvlost";
  ASSERT_TRUE(test_support::WriteFile(lost, ""));
  ASSERT_TRUE(test_support::WriteFile(held, ""));
  int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(KRVProcessPendingCrashRecords(KRVDataManager::sharedManager(), folder), 0);
  EXPECT_NE(::access(lost.c_str(), F_OK), 0);
  EXPECT_EQ(::access(held.c_str(), F_OK), 0);
  EXPECT_EQ(::access(own.c_str(), F_OK), 0);
  ::close(holder);
  int said = 0;
  for (const KRVConsoleRecord& r : KRVConsoleStore::recordsForProcess(::getpid())) {
    if (r.message.rfind("[Kravik][Error] A crash of krv_program (pid ", 0) == 0) {
      ++said;
      EXPECT_NE(r.message.find("pid 4242, " + KRVHelper::getFullTimeMsStrBy(1700000000123) + ") was not reported"),
                std::string::npos)
          << r.message;
    }
  }
  EXPECT_EQ(said, 1);

  // The helper's writing of a record handed to it: whole, 0600, or an error.
  const std::string record = folder + "/crash-1-2.krvraw";
  EXPECT_EQ(KRVWriteRawCrashRecord(record, "bytes"), 0);
  EXPECT_EQ(test_support::ReadFile(record), "bytes");
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(KRVWriteRawCrashRecord(folder + "/missing/crash-1-2.krvraw", "bytes"), ENOENT);
}

TEST(CrashRecord, DamagedRecordsAreRefused) {
  KRVRawHeader header{};
  std::memcpy(header.magic, kKRVRawMagic, sizeof header.magic);
  header.version = kKRVRawVersion;
  header.headerSize = sizeof header;
  header.threadCount = 1;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  KRVRawThread thread{};
  thread.frameCount = 2;
  std::strcpy(thread.name, "t");
  bytes.append(reinterpret_cast<const char*>(&thread), sizeof thread);
  uint64_t frames[2] = {0x10, 0x20};
  bytes.append(reinterpret_cast<const char*>(frames), sizeof frames);
  std::optional<KRVRawCrashRecord> record = ParseRawCrashRecord(bytes);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->threads.at(0).frames, (std::vector<uint64_t>{0x10, 0x20}));
  EXPECT_FALSE(ParseRawCrashRecord(bytes.substr(0, bytes.size() - 1)));  // cut
  std::string other = bytes;
  other[0] = 'X';
  EXPECT_FALSE(ParseRawCrashRecord(other));  // not a record
  // A thread that did not answer has no frames.
  std::string unwalked(reinterpret_cast<const char*>(&header), sizeof header);
  thread.frameCount = 0;
  unwalked.append(reinterpret_cast<const char*>(&thread), sizeof thread);
  ASSERT_TRUE(ParseRawCrashRecord(unwalked));
  EXPECT_TRUE(ParseRawCrashRecord(unwalked)->threads.at(0).frames.empty());
  thread.frameCount = 100000;
  std::string huge(reinterpret_cast<const char*>(&header), sizeof header);
  huge.append(reinterpret_cast<const char*>(&thread), sizeof thread);
  EXPECT_FALSE(ParseRawCrashRecord(huge));  // a count beyond the limit
}

}  // namespace
}  // namespace kravik
