// Real crashes: the test program crashes as told, dies by the same signal,
// and its helper stores the report and sends it to the report service's
// stand-in (a real HTTPS server in a process of its own); what the service
// received, or what stayed in the store, is read back.
//
// Under AddressSanitizer and ThreadSanitizer the program's sanitizer is
// told to leave the fatal signals alone (handle_segv=0 and the like): its
// own handlers would report the fault and end the process with an exit
// status instead of the signal. What the tests check is then the same as in
// the normal build; the sanitizers still watch everything else the program
// and its helper do.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <optional>
#include <regex>
#include <stdexcept>
#include <sstream>

#include "kravik/krv_console_store.h"
#include "kravik/krv_analytics_manager.h"
#include "kravik/krv_crash_handler.h"
#include "kravik/krv_crash_manager.h"
#include "kravik/krv_crash_report_builder.h"
#include "kravik/krv_data_manager.h"
#include "kravik/krv_helper.h"
#include "test_support/signal_state.h"
#include "kravik/krv_sdk_rules.h"
#include "test_support/child_process.h"
#include "test_support/json_line_process.h"
#include "test_support/mount_namespace.h"
#include "test_support/sanitizer_options.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"

namespace kravik {
namespace {

constexpr auto kDeathDeadline = std::chrono::seconds(60);

std::string Home() { return std::getenv("HOME"); }

std::string RecordFolder() {
  return Home() + "/Library/Application Support/com.brinmoor.kravik/v1/KRVDataManager/CrashRaw";
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    }
    closedir(dir);
  }
  return out;
}

// What the test program's next start reads of its last run: whether it
// crashed (the unexpected-exit check), and whether a crash report of it was
// kept (its host and its analytics hear of that one).
bool TestProgramCrashedFlag() {
  std::optional<KRVValue> crashed = KRVDataManager::sharedManager().fetchValueForKey(
      std::string("krv_crash_test_program/") + kKRVCrashedLastSessionKey);
  return crashed && crashed->AsBoolean() && *crashed->AsBoolean();
}
bool TestProgramLastCrashKept() {
  return KRVDataManager::sharedManager()
      .fetchValueForKey(std::string("krv_crash_test_program/") + kKRVLastCrashExceptionKey)
      .has_value();
}

std::string Text(const KRVAttachment& a) { return a.data ? std::string(a.data->begin(), a.data->end()) : ""; }

std::string TextOf(const Json::Value& v) { return v.isString() ? v.asString() : std::string(); }

KRVStringMap MapOf(const Json::Value& v) {
  KRVStringMap map;
  if (v.isObject()) {
    for (const std::string& key : v.getMemberNames()) map[key] = TextOf(v[key]);
  }
  return map;
}

// A report as the service's stand-in read it (its own decoder; structs
// nested in a report are shown by their field numbers).
KRVExceptionUpload ReportFromService(const Json::Value& r) {
  KRVExceptionUpload up;
  up.type = TextOf(r["type"]);
  up.crashTime = r["crashTime"].isIntegral() ? r["crashTime"].asInt64() : 0;
  up.expName = TextOf(r["expName"]);
  up.expMessage = TextOf(r["expMessage"]);
  up.expAddr = TextOf(r["expAddr"]);
  up.crashThread = TextOf(r["crashThread"]);
  up.callStack = TextOf(r["callStack"]);
  up.expuid = TextOf(r["expuid"]);
  up.userid = TextOf(r["userid"]);
  up.deviceId = TextOf(r["deviceId"]);
  if (r.isMember("allStacks")) up.allStacks = MapOf(r["allStacks"]);
  if (r.isMember("valueMap")) up.valueMap = MapOf(r["valueMap"]);
  if (r["libInfos"].isArray()) {
    std::vector<KRVAppInfo> libs;
    for (const Json::Value& item : r["libInfos"]) {
      KRVAppInfo lib;
      lib.name = TextOf(item["t0"]);
      lib.arch = TextOf(item["t1"]);
      lib.UUID = TextOf(item["t2"]);
      lib.baseAddr = TextOf(item["t3"]);
      libs.push_back(lib);
    }
    up.libInfos = libs;
  }
  if (r["attaches"].isArray()) {
    std::vector<KRVAttachment> attaches;
    for (const Json::Value& item : r["attaches"]) {
      KRVAttachment a;
      a.fileName = TextOf(item["t1"]);
      std::string text = TextOf(item["t2"]["text"]);
      a.data = KRVData(text.begin(), text.end());
      attaches.push_back(a);
    }
    up.attaches = attaches;
  }
  return up;
}

// The report service's stand-in over HTTPS. The crashing children and
// their helpers reach it through the environment they inherit.
class ReportService {
 public:
  explicit ReportService(const std::string& script = "")
      : process_(script.empty() ? std::vector<std::string>{REPORT_STANDIN, "--tls"}
                                : std::vector<std::string>{REPORT_STANDIN, "--tls", "--script-json", script}) {
    std::optional<Json::Value> listening = process_.WaitForLine(test_support::MemberIs("event", "listening"));
    if (!listening) throw std::runtime_error("the report service stand-in did not start");
    setenv("ORBION_CRASH_URL", (*listening)["url"].asCString(), 1);
    setenv("ORBION_CA_FILE", (*listening)["ca_file"].asCString(), 1);
  }

  // The crash reports' requests; the programs' session summaries (641) are not counted.
  std::vector<Json::Value> Requests() const { return process_.LinesWhere(test_support::ReportRequestOf("631")); }
  bool AwaitRequests(size_t count) const {
    return test_support::AwaitCondition([&] { return Requests().size() >= count; });
  }
  // The reports of every request so far, in order.
  std::vector<KRVExceptionUpload> Reports() const {
    std::vector<KRVExceptionUpload> out;
    for (const Json::Value& request : Requests()) {
      for (const Json::Value& item : request["report"]["list"]) out.push_back(ReportFromService(item));
    }
    return out;
  }

 private:
  test_support::JsonLineProcess process_;
};

std::string StoredFile() {
  KRVDataManager& store = KRVDataManager::sharedManager();
  return store.folderPathForPersistenceType(KRVPersistenceCrash) + "/" +
         store.fileNameForPersitenceType(KRVPersistenceCrash);
}

bool StoreIsEmpty() { return ::access(StoredFile().c_str(), F_OK) != 0; }

struct CrashRun {
  int status = -1;
  std::string out;
  std::map<std::string, uint64_t> faults;  // "fault <name> <address>" lines
  std::map<std::string, std::pair<uint64_t, uint64_t>> functions;  // "function <name> <start> <end>"
};

class CrashChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sanitizer's own fatal-signal handlers would end the program by
    // an exit status; leave the signals to the program's handlers.
    test_support::LeaveFatalSignalsToPrograms();
    // Without a stand-in of their own, the helpers' uploads find nobody
    // listening (at once, on this machine) and the reports stay stored.
    setenv("ORBION_CRASH_URL", "https://127.0.0.1:1", 1);
  }

  std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KRV_CRASH_TEST_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    // Threads that answer are waited for as long as a loaded machine needs.
    // The deaf main thread's case must see the wait run out; of two threads
    // crashing at once, the waiting one may not answer (ThreadSanitizer holds
    // back a signal to a thread inside a handler), so it gets a middle wait.
    const std::string kind = args.empty() ? "" : args[0];
    if (kind == "two-threads") {
      argv.insert(argv.end(), {"--thread-wait-ms", "5000"});
    } else if (kind == "loader-locked") {
      // Threads whose walk waits for the loader never answer: the wait runs out.
      argv.insert(argv.end(), {"--thread-wait-ms", "1000"});
    } else if (kind != "main-deaf") {
      argv.insert(argv.end(), {"--thread-wait-ms", "30000"});
    }
    return argv;
  }

  // The run of a child that has ended (or did not, within the deadline).
  CrashRun Finish(test_support::ChildProcess& child, const std::string& out_path) {
    CrashRun run;
    run.status = child.Wait(kDeathDeadline);
    run.out = test_support::ReadFile(out_path);
    std::istringstream lines(run.out);
    std::string word, name, address, end;
    while (lines >> word) {
      if (word == "fault" && lines >> name >> address) run.faults[name] = std::stoull(address, nullptr, 16);
      if (word == "function" && lines >> name >> address >> end) {
        run.functions[name] = {std::stoull(address, nullptr, 16), std::stoull(end, nullptr, 16)};
      }
    }
    return run;
  }

  bool AwaitReady(const std::string& out_path) {
    return test_support::AwaitCondition(
        [&] { return test_support::ReadFile(out_path).find("ready\n") != std::string::npos; });
  }

  CrashRun Crash(const std::vector<std::string>& args, int send_signal = 0) {
    std::string out_path = dir_.File("out.txt");
    test_support::ChildProcess child(Argv(args), out_path, dir_.File("err.txt"));
    if (send_signal != 0) {
      EXPECT_TRUE(AwaitReady(out_path));
      child.KillMainThread(send_signal);
    }
    return Finish(child, out_path);
  }

  // The stored package once the helper has written it (or nothing stored
  // once the record folder is empty).
  KRVExceptionUploadPackage StoredAfterHelper(size_t reports) {
    EXPECT_TRUE(test_support::AwaitCondition(
        [&] { return KRVStoredCrashPackage(KRVDataManager::sharedManager()).list.size() >= reports; }))
        << test_support::ReadFile(dir_.File("err.txt"));
    return KRVStoredCrashPackage(KRVDataManager::sharedManager());
  }

  test_support::TempDir dir_;
};

void ExpectDiedBy(const CrashRun& run, int signo) {
  ASSERT_NE(run.status, -1) << "the program did not die";
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.out;
  EXPECT_EQ(WTERMSIG(run.status), signo);
}

bool HasStackKey(const KRVExceptionUpload& report, const std::string& name, std::string* stack = nullptr) {
  if (!report.allStacks) return false;
  for (const auto& [key, value] : *report.allStacks) {
    // "<index><name>": digits, then the name itself.
    if (key.size() <= name.size() || key.compare(key.size() - name.size(), name.size(), name) != 0) continue;
    std::string index = key.substr(0, key.size() - name.size());
    if (std::all_of(index.begin(), index.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      if (stack) *stack = value;
      return true;
    }
  }
  return false;
}

struct CrashCase {
  const char* kind;
  int signo;
  const char* name;
  const char* reason;  // a prefix
  const char* function;
  const char* crashed_thread;
  bool fault_address;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.kind; }

class CrashKindTest : public CrashChildTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashKindTest, DiesBySignalAndItsReportIsSentOnce) {
  const CrashCase& c = GetParam();
  ReportService service;
  CrashRun run = Crash({c.kind});
  ExpectDiedBy(run, c.signo);
  // Sent, accepted and then removed from the store by the helper.
  ASSERT_TRUE(service.AwaitRequests(1)) << test_support::ReadFile(dir_.File("err.txt"));
  EXPECT_TRUE(test_support::AwaitCondition(StoreIsEmpty));
  std::vector<Json::Value> requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["cmd"], "631");
  EXPECT_EQ(requests[0]["problems"].size(), 0u) << requests[0]["problems"].toStyledString();
  ASSERT_EQ(requests[0]["report"]["list"].size(), 1u);
  const KRVExceptionUpload report = ReportFromService(requests[0]["report"]["list"][0]);
  EXPECT_EQ(report.type, "100");
  EXPECT_EQ(report.expName, c.name);
  EXPECT_EQ(report.expMessage.rfind(c.reason, 0), 0u) << report.expMessage;
  if (c.fault_address) {
    EXPECT_EQ(report.expAddr.size(), 18u) << report.expAddr;
  } else {
    EXPECT_EQ(report.expAddr, "");
  }
  auto fault = run.faults.find(c.function);
  if (std::string(c.kind) == "null-write") {
    EXPECT_EQ(report.expAddr, "000000000000000000");  // "%#018llx" prints no "0x" for zero
  }
  if (fault != run.faults.end() && std::string(c.kind) != "null-write") {
    EXPECT_EQ(report.expAddr, KRVBinaryImage::formatAddress(fault->second));
  }
  EXPECT_NE(report.crashThread.find(c.crashed_thread), std::string::npos) << report.crashThread;
  EXPECT_NE(report.callStack.find(c.function), std::string::npos) << report.callStack;
  for (const char* named : {"victim-main", "krv-worker-a", "krv-worker-b"}) {
    std::string stack;
    EXPECT_TRUE(HasStackKey(report, named, &stack)) << named;
    EXPECT_FALSE(stack.empty()) << named << " was not walked";
  }
  ASSERT_TRUE(report.libInfos);
  bool program = false, libc = false;
  for (const KRVAppInfo& lib : *report.libInfos) {
    program = program || lib.name == "krv_crash_test_program";
    libc = libc || lib.name == "libc.so.6";
    EXPECT_EQ(lib.baseAddr.size(), 18u);
  }
  EXPECT_TRUE(program);
  EXPECT_TRUE(libc);
  ASSERT_TRUE(report.valueMap);
  const std::string registers = report.valueMap->count("A35") ? report.valueMap->at("A35") : "";
  size_t rip_at = registers.find("rip:");
  ASSERT_NE(rip_at, std::string::npos) << registers;
  if (fault != run.faults.end()) {
    // The registers are the faulting instruction's: rip inside the function.
    uint64_t rip = std::stoull(registers.substr(rip_at + 4, 18), nullptr, 16);
    std::pair<uint64_t, uint64_t> range = run.functions.at(c.function);
    EXPECT_GE(rip, range.first);
    EXPECT_LT(rip, range.second);
  }
  ASSERT_TRUE(report.attaches);
  std::string crash_log, ring;
  for (const KRVAttachment& a : *report.attaches) {
    if (a.fileName == "crash.log") crash_log = Text(a);
    if (a.fileName == "kraviklog.txt") ring = Text(a);
  }
  // The line the capture logs of the crash, in the program's log ring.
  const bool thrown = c.signo == SIGABRT && std::string(c.name) != "SIGABRT";
  const std::string trapped = thrown ? " Trapped uncaught exception '" + std::string(c.name) + "', reason: '" +
                                           report.expMessage + "' \n"
                                     : " Trapped fatal signal '" + std::string(c.name) + "(" +
                                           std::to_string(c.signo) + ")' \n";
  EXPECT_NE(ring.find(trapped), std::string::npos) << ring;
  EXPECT_NE(crash_log.find("Crashed Thread: "), std::string::npos);
  EXPECT_NE(crash_log.find(c.function), std::string::npos);
  EXPECT_NE(crash_log.find("Binary Images:"), std::string::npos);
  EXPECT_NE(crash_log.find("appinfo:x86_64"), std::string::npos);
  // The helper removes the record once the report is stored.
  EXPECT_TRUE(test_support::AwaitCondition([] { return FolderEntries(RecordFolder()).empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CrashKindTest,
    ::testing::Values(
        CrashCase{"null-write", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", "krv_victim_null_write", "0 victim-main", true},
        CrashCase{"undefined-instruction", SIGILL, "SIGILL", "ILL_ILLOPN", "krv_victim_undefined_instruction",
                  "0 victim-main", true},
        CrashCase{"divide-by-zero", SIGFPE, "SIGFPE", "FPE_INTDIV", "krv_victim_divide_by_zero", "0 victim-main",
                  true},
        CrashCase{"abort", SIGABRT, "SIGABRT", "", "krv_victim_abort", "0 victim-main", false},
        CrashCase{"exception", SIGABRT, "std::runtime_error", "boom from the victim", "krv_victim_throw",
                  "0 victim-main", false},
        CrashCase{"int-exception", SIGABRT, "int", "7", "krv_victim_throw_int", "0 victim-main", false},
        CrashCase{"recursion-main", SIGSEGV, "SIGSEGV", "SEGV_", "krv_victim_recurse", "0 victim-main", true},
        CrashCase{"recursion-worker", SIGSEGV, "SIGSEGV", "SEGV_", "krv_victim_recurse", "krv-recursing", true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
      std::string name = info.param.kind;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

TEST_F(CrashChildTest, SignalSentFromOutsideHasNoFaultAddress) {
  CrashRun run = Crash({"wait"}, SIGSEGV);
  ExpectDiedBy(run, SIGSEGV);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  EXPECT_EQ(package.list[0].expName, "SIGSEGV");
  EXPECT_EQ(package.list[0].expMessage, "SI_TKILL");
  EXPECT_EQ(package.list[0].expAddr, "");  // si_addr holds the sender's pid here
}

TEST_F(CrashChildTest, TheThrowSiteStackMustBelongToTheUncaughtException) {
  CrashRun run = Crash({"stale-throw-site"});
  ExpectDiedBy(run, SIGABRT);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  const KRVExceptionUpload& report = package.list[0];
  EXPECT_EQ(report.expName, "std::runtime_error");
  EXPECT_EQ(report.expMessage, "made, not thrown");
  EXPECT_NE(report.callStack.find("krv_victim_rethrow_made"), std::string::npos) << report.callStack;
  EXPECT_EQ(report.callStack.find("krv_victim_caught_earlier"), std::string::npos) << report.callStack;
}

TEST_F(CrashChildTest, TwoThreadsCrashingAtOnceGiveOneReport) {
  CrashRun run = Crash({"two-threads"});
  ExpectDiedBy(run, SIGSEGV);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  const KRVExceptionUpload& report = package.list[0];
  EXPECT_NE(report.crashThread.find("krv-faulter-"), std::string::npos) << report.crashThread;
  EXPECT_NE(report.callStack.find("krv_victim_null_write"), std::string::npos);
  std::string other = report.crashThread.find("krv-faulter-1") != std::string::npos ? "krv-faulter-2" : "krv-faulter-1";
  std::string stack;
  EXPECT_TRUE(HasStackKey(report, other, &stack));
#ifndef ORBION_THREAD_SANITIZER
  // ThreadSanitizer holds back a signal sent to a thread that is inside a
  // signal handler, so there the waiting thread cannot walk itself.
  EXPECT_FALSE(stack.empty());
#endif
}

TEST_F(CrashChildTest, TheCaptureDoesNotWaitForADeafMainThread) {
  CrashRun run = Crash({"main-deaf"});
  ExpectDiedBy(run, SIGSEGV);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  const KRVExceptionUpload& report = package.list[0];
  EXPECT_NE(report.crashThread.find("krv-faulter-1"), std::string::npos) << report.crashThread;
  std::string main_stack, worker_stack;
  EXPECT_TRUE(HasStackKey(report, "victim-main", &main_stack));
  EXPECT_EQ(main_stack, "");  // it never answered
  EXPECT_TRUE(HasStackKey(report, "krv-worker-a", &worker_stack));
  EXPECT_FALSE(worker_stack.empty());
}

// Another thread holds the dynamic loader's lock for good (inside a
// dl_iterate_phdr callback that never returns) when the program crashes:
// a stack walk that needs the lock never ends, yet the record is written
// and the program dies by its signal.
TEST_F(CrashChildTest, ACrashWhileTheLoaderIsLockedIsStillReported) {
  CrashRun run = Crash({"loader-locked"});
  ExpectDiedBy(run, SIGSEGV);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  const KRVExceptionUpload& report = package.list[0];
  EXPECT_EQ(report.expName, "SIGSEGV");
  EXPECT_EQ(report.crashThread, "0 victim-main");
  EXPECT_TRUE(HasStackKey(report, "krv-loader"));
}

// A signal sent to the capturing thread while its capture runs leaves the
// handlers in place: a fault in a stack walk after it (here the crashed
// thread's own, whose frame chain leads to page 0) still only ends that
// walk, and the record is written.
TEST_F(CrashChildTest, ASignalDuringTheCaptureLeavesTheWalksGuarded) {
  CrashRun run = Crash({"nested-signal-bad-frames"});
  ASSERT_NE(run.status, -1) << "the program did not die";
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.out;
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  EXPECT_EQ(package.list[0].expName, "SIGSEGV");
  // The walk ended at the fault, keeping the frame it had.
  EXPECT_NE(package.list[0].callStack.find("krv_victim_bad_frames"), std::string::npos) << package.list[0].callStack;
#ifndef ORBION_THREAD_SANITIZER
  // ThreadSanitizer holds the SIGBUS back until the capture's handler is done.
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  const std::string said = test_support::ReadFile(dir_.File("err.txt"));
  EXPECT_NE(said.find("[Kravik] Unhandle the signal(7),may be sencond crash or signal \n"), std::string::npos)
      << said;
#endif
}

TEST_F(CrashChildTest, ACrashHoldingTheStoreLockIsStillReported) {
  CrashRun run = Crash({"store-locked"});
  ExpectDiedBy(run, SIGSEGV);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  EXPECT_NE(package.list[0].callStack.find("krv_victim_null_write"), std::string::npos);
}

TEST_F(CrashChildTest, ThreeHundredOneThreadsGiveDistinctKeys) {
  CrashRun run = Crash({"abort", "--threads", "298"});
  ExpectDiedBy(run, SIGABRT);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  ASSERT_TRUE(package.list[0].allStacks);
  // 301 threads of the program (a sanitizer may add one of its own), each
  // under its own key.
  EXPECT_GE(package.list[0].allStacks->size(), 301u);
  for (int i = 0; i < 298; ++i) EXPECT_TRUE(HasStackKey(package.list[0], "idle-" + std::to_string(i))) << i;
  for (const char* named : {"victim-main", "krv-worker-a", "krv-worker-b"}) {
    EXPECT_TRUE(HasStackKey(package.list[0], named)) << named;
  }
}

TEST_F(CrashChildTest, ThePreviousHandlerIsCalledAndTheProcessStillDies) {
  CrashRun run = Crash({"null-write", "--previous"});
  ExpectDiedBy(run, SIGSEGV);
  EXPECT_NE(run.out.find("previous 11\n"), std::string::npos) << run.out;
  const std::string said = test_support::ReadFile(dir_.File("err.txt"));
  EXPECT_NE(said.find("[Kravik] Fatal signal(11) raised.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("[Kravik] Forward signal(11) to the previous handler: 0x"), std::string::npos) << said;
  EXPECT_EQ(StoredAfterHelper(1).list.size(), 1u);
}

// A signal that comes while a crash is captured is said on standard error
// and left unhandled: the helper sends one to the crashed program (whose
// only thread taking it is the crashing one) before it ends.
TEST_F(CrashChildTest, ASignalDuringTheCaptureIsSaidAndLeftUnhandled) {
  const std::string helper = dir_.File("signalling-helper.sh");
  ASSERT_TRUE(test_support::WriteFile(helper, "#!/bin/sh\nkill -BUS $PPID\n"));
  ASSERT_EQ(::chmod(helper.c_str(), 0700), 0);
  CrashRun run = Crash({"second-signal", "--helper", helper});
  ASSERT_NE(run.status, -1) << "the program did not die";
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.out;
  const std::string said = test_support::ReadFile(dir_.File("err.txt"));
  EXPECT_NE(said.find("[Kravik] Fatal signal(11) raised.\n"), std::string::npos) << said;
#ifndef ORBION_THREAD_SANITIZER
  // ThreadSanitizer holds back a signal that comes while a handler runs
  // until that handler is done, when the capture has ended.
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  EXPECT_NE(said.find("[Kravik] Fatal signal(7) raised.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("[Kravik] Unhandle the signal(7),may be sencond crash or signal \n"), std::string::npos)
      << said;
#endif
}

// The crashed program blocks its stop signals in every thread and may
// ignore others; its helper begins as a program started from a shell
// would, with nothing blocked and nothing ignored (an ignored signal stays
// ignored across execve).
TEST_F(CrashChildTest, TheHelperStartsWithTheDefaultSignalState) {
  setenv("SIGNAL_STATE_OUT", dir_.File("helper-signals").c_str(), 1);
  CrashRun run = Crash({"null-write", "--stop-signals-blocked", "--helper", SIGNAL_STATE_RECORDER});
  ExpectDiedBy(run, SIGSEGV);
  // The crashed program waits for its helper a bounded time only.
  std::optional<test_support::SignalState> state;
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    state = test_support::ParseSignalState(test_support::ReadFile(dir_.File("helper-signals")));
    return state.has_value();
  })) << test_support::ReadFile(dir_.File("err.txt"));
  EXPECT_EQ(state->blocked, 0u);
  EXPECT_EQ(state->ignored, 0u);
}

TEST_F(CrashChildTest, WithoutTheHelperTheNextStartStoresTheRecord) {
  CrashRun run = Crash({"divide-by-zero", "--no-helper"});
  ExpectDiedBy(run, SIGFPE);
  std::vector<std::string> left = FolderEntries(RecordFolder());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find(".krvraw"), std::string::npos);
  EXPECT_TRUE(KRVStoredCrashPackage(KRVDataManager::sharedManager()).list.empty());
  EXPECT_EQ(KRVProcessPendingCrashRecords(KRVDataManager::sharedManager(), RecordFolder()), 1);
  KRVExceptionUploadPackage package = KRVStoredCrashPackage(KRVDataManager::sharedManager());
  ASSERT_EQ(package.list.size(), 1u);
  EXPECT_EQ(package.list[0].expName, "SIGFPE");
  EXPECT_TRUE(FolderEntries(RecordFolder()).empty());
  EXPECT_EQ(KRVDataManager::sharedManager().fetchStringForKey(kKRVPersistentExceptionUploadFileName),
            "kravik-data-CrashData");
  // This process stored it, yet the crashed program's own next start hears of its crash.
  EXPECT_TRUE(TestProgramCrashedFlag()) << "no crashed flag for the crashed program";
  std::optional<KRVValue> last = KRVDataManager::sharedManager().fetchValueForKey(
      std::string("krv_crash_test_program/") + kKRVLastCrashExceptionKey);
  ASSERT_TRUE(last && last->AsDictionary());
  EXPECT_EQ(*last->AsDictionary()->at("name").AsString(), "SIGFPE");
}

// With the program's debug switch on, the crash says its steps on standard
// error (from the crashing process, as its signal handler says its lines),
// and the helper, which shares that output, says its own: it follows the
// switch the crashed program had.
TEST_F(CrashChildTest, WithTheDebugSwitchOnTheCaptureAndTheHelperSayTheirSteps) {
  CrashRun run = Crash({"exception", "--debug"});
  ExpectDiedBy(run, SIGABRT);
  StoredAfterHelper(1);
  const std::string said = test_support::ReadFile(dir_.File("err.txt"));
  for (const char* line : {
           "[Kravik][Debug] __cxa_throw\n",
           "[Kravik][Debug] 1\n",
           "[Kravik][Debug] __original__cxa_throw\n",
           "[Kravik][Debug] krv_cxx_exception_handler std::runtime_error boom from the victim {",
           "[Kravik][Info] Handle the crash scene in callback\n",
           " binary images\n",
           "[Kravik][Info] Handle the crash scene done.\n",
           "[Kravik][Info] Uninstalling crash handler.\n",
           "[Kravik][Info] Trapped on NSException and ignore the signal(6)\n",
           // the helper's
           "[Kravik][Info] Generate the crash report data\n",
           "[Kravik][Info] crashLog modulename: krv_crash_test_program\n",
       }) {
    EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
  }
}

TEST_F(CrashChildTest, TheExclusionFilterDropsTheReport) {
  CrashRun run = Crash({"null-write", "--filter", "krv_crash_test_program", "--no-helper"});
  ExpectDiedBy(run, SIGSEGV);
  EXPECT_EQ(KRVProcessPendingCrashRecords(KRVDataManager::sharedManager(), RecordFolder()), 0);
  EXPECT_TRUE(KRVStoredCrashPackage(KRVDataManager::sharedManager()).list.empty());
  EXPECT_TRUE(FolderEntries(RecordFolder()).empty());
  // Said by the one who dropped it (here this process), with the stack.
  std::string warning;
  for (const KRVConsoleRecord& r : KRVConsoleStore::recordsForProcess(::getpid())) {
    if (r.message.find("[Kravik][Warning] ") != std::string::npos) warning = r.message;
  }
  EXPECT_EQ(warning.rfind("[Kravik][Warning] The fatal signal 'SIGSEGV(11)' \n0  krv_crash_test_program ", 0), 0u)
      << warning;
  EXPECT_NE(warning.find("krv_victim_null_write"), std::string::npos) << warning;
  const std::string end = "\n IGNORED to report because of the module filter 'krv_crash_test_program'";
  EXPECT_EQ(warning.size() - std::min(warning.size(), end.size()), warning.rfind(end)) << warning;
  // No report, yet the run crashed: its next start must not take it for a killed one.
  EXPECT_TRUE(TestProgramCrashedFlag());
  EXPECT_FALSE(TestProgramLastCrashKept());
}

TEST_F(CrashChildTest, TheReportCarriesTheContextAndTheLogRing) {
  CrashRun run = Crash({"abort", "--context", "--log", "first line", "--log", "last line"});
  ExpectDiedBy(run, SIGABRT);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  const KRVExceptionUpload& report = package.list[0];
  EXPECT_EQ(report.userid, "user-42");
  EXPECT_EQ(report.deviceId, "device-7");
  ASSERT_TRUE(report.session);
  EXPECT_EQ(report.session->sessionId, "session-9");
  EXPECT_EQ(report.valueMap->at("A23"), "3.1.4.159");
  EXPECT_EQ(report.valueMap->at("C04_SDK_INFO"), "[CRGame,1.0] ");
  std::map<std::string, std::string> attached;
  for (const KRVAttachment& a : *report.attaches) attached[a.fileName] = Text(a);
  // The program's ring, then the line its capture logs of the crash.
  const std::string ring = attached["kraviklog.txt"];
  EXPECT_EQ(ring.rfind("first line\nlast line\n", 0), 0u) << ring;
  EXPECT_NE(ring.find(" E KRVLog:  Trapped fatal signal 'SIGABRT(6)' \n"), std::string::npos) << ring;
  EXPECT_NE(ring.find("krv_victim_abort"), std::string::npos) << ring;
  EXPECT_EQ(attached["orrerylog.txt"], "GameWindowController");
  EXPECT_NE(attached["crash.log"].find("KILN user id : user-42"), std::string::npos);
  EXPECT_NE(attached["crash.log"].find("KILN APP KEY: e8c27a0f94"), std::string::npos);
}

TEST_F(CrashChildTest, TheReportCarriesThePageHistoryAndTheLastForegroundPeriod) {
  CrashRun run = Crash({"abort", "--session"});
  ExpectDiedBy(run, SIGABRT);
  KRVExceptionUploadPackage package = StoredAfterHelper(1);
  ASSERT_EQ(package.list.size(), 1u);
  const KRVExceptionUpload& report = package.list[0];
  std::map<std::string, std::string> attached;
  for (const KRVAttachment& a : *report.attaches) attached[a.fileName] = Text(a);
  // The newest 21 lines, oldest first: pages 5 to 24, then the resignation.
  std::vector<std::string> lines;
  std::istringstream history(attached["orrerylog.txt"]);
  for (std::string line; std::getline(history, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 21u) << attached["orrerylog.txt"];
  const std::regex stamp(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d (.*)$)");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, stamp)) << lines[i];
    EXPECT_EQ(match[1].str(), i < 20 ? "[ PageController Page " + std::to_string(i + 5) + " ] WillAppear"
                                     : std::string("UIApplication WillResignActive"));
  }
  // The foreground period the crashed process had closed last.
  const KRVStringMap& values = *report.valueMap;
  EXPECT_EQ(values.at("F02"), "1700000000000");
  EXPECT_EQ(values.at("F03"), "1700000001500");
  EXPECT_EQ(values.at("F04"), "1700000000000");
  EXPECT_EQ(values.at("F05"), "1500");
  EXPECT_EQ(values.at("F07"), "0");
}

// What only the crashed process knew reaches the service, read back by the
// service's own decoder: the tag and user values the program set through
// the public interface, that it was resigning (A36), its network (A37), its
// memory at the crash and the crash's time to the millisecond; and what it
// said on standard error while dying (with its helper's line for it).
TEST_F(CrashChildTest, TheServiceGetsWhatOnlyTheCrashedProcessKnew) {
  ReportService service;
  CrashRun run = Crash({"abort", "--values", "--resigned"});
  ExpectDiedBy(run, SIGABRT);
  const std::string said = test_support::ReadFile(dir_.File("err.txt"));
  ASSERT_TRUE(service.AwaitRequests(1)) << said;
  std::vector<KRVExceptionUpload> sent = service.Reports();
  ASSERT_EQ(sent.size(), 1u);
  const KRVExceptionUpload& report = sent[0];
  ASSERT_TRUE(report.valueMap);
  KRVStringMap values = *report.valueMap;
  EXPECT_EQ(values["C01"], "9007199254740993");
  EXPECT_EQ(values["C03_instanceId"], "inst-42");
  EXPECT_EQ(values["C03_stage"], "level 3");
  EXPECT_EQ(values["C03_" + std::string(64, 'k')], std::string(512, 'v'));
  EXPECT_EQ(values["A36"], "1");
  EXPECT_NE(run.out.find("network wifi\n"), std::string::npos) << run.out;  // the service's host is this machine
  EXPECT_EQ(values["A37"], "wifi");
  ASSERT_TRUE(report.attaches);
  std::map<std::string, std::string> attached;
  for (const KRVAttachment& a : *report.attaches) attached[a.fileName] = Text(a);
  const std::string memory = attached["meminfo.txt"];
  EXPECT_NE(memory.find("timestamp : " + std::to_string(report.crashTime / 1000) + "\n"), std::string::npos) << memory;
  EXPECT_TRUE(std::regex_search(memory, std::regex("resident memory bytes : [1-9][0-9]*\n"))) << memory;
  EXPECT_NE(attached["crash.log"].find("Date/Time: " + KRVHelper::getFullTimeMsStrBy(report.crashTime) + "\n"),
            std::string::npos)
      << attached["crash.log"];
  EXPECT_NE(said.find("[Kravik] Fatal signal(6) raised.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("[Kravik] Forward signal(6) to the previous handler: (nil)\n"), std::string::npos) << said;
  // The helper said its line before it sent the report (it may outlive the program).
  const std::string helper_said = test_support::ReadFile(dir_.File("err.txt"));
  EXPECT_NE(helper_said.find("[Kravik]  Trapped fatal signal 'SIGABRT(6)' \n"), std::string::npos) << helper_said;
}

// A program configured without symbolication in process: the report's
// stacks are raw frames (image, address, image base and offset), while its
// "crash.log" still lists the symbols.
// A signal's stack and an uncaught exception's throw site alike.
TEST_F(CrashChildTest, WithSymbolicationOffTheReportsStacksAreRawFrames) {
  struct Case {
    const char* kind;
    const char* victim;
  };
  const Case cases[] = {{"abort", "krv_victim_abort"}, {"exception", "krv_victim_throw"}};
  const std::regex raw_frame(R"(krv_crash_test_program +0x[0-9a-f]{16} 0x[0-9a-f]{16} \+ [0-9]+)");
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CrashRun run = Crash({c.kind, "--raw-stack-lines"});
    ExpectDiedBy(run, SIGABRT);
    KRVExceptionUploadPackage package = StoredAfterHelper(++stored);
    ASSERT_EQ(package.list.size(), stored);
    const KRVExceptionUpload& report = package.list.back();
    std::string main_stack;
    ASSERT_TRUE(HasStackKey(report, "victim-main", &main_stack));
    for (const std::string& stack : {report.callStack, main_stack}) {
      EXPECT_TRUE(std::regex_search(stack, raw_frame)) << stack;
      EXPECT_EQ(stack.find(c.victim), std::string::npos) << stack;
    }
    std::map<std::string, std::string> attached;
    for (const KRVAttachment& a : *report.attaches) attached[a.fileName] = Text(a);
    EXPECT_NE(attached["crash.log"].find(std::string(c.victim) + " + "), std::string::npos) << attached["crash.log"];
  }
}

TEST_F(CrashChildTest, ReportsOfSeveralCrashesAccumulateUpToTheLimit) {
  for (int i = 0; i < 2; ++i) {
    CrashRun run = Crash({"abort"});
    ExpectDiedBy(run, SIGABRT);
    EXPECT_EQ(StoredAfterHelper(static_cast<size_t>(i) + 1).list.size(), static_cast<size_t>(i) + 1);
  }
  KRVExceptionUploadPackage package = KRVStoredCrashPackage(KRVDataManager::sharedManager());
  ASSERT_EQ(package.list.size(), 2u);
  EXPECT_LE(package.list[0].crashTime, package.list[1].crashTime);
  EXPECT_NE(package.list[0].expuid, package.list[1].expuid);
}

TEST_F(CrashChildTest, AServiceThatNeverAnswersDoesNotHoldTheCrashBack) {
  ReportService service(R"({"hold": true})");
  CrashRun run = Crash({"null-write"});
  ExpectDiedBy(run, SIGSEGV);
  ASSERT_TRUE(service.AwaitRequests(1));
  // Never answered: the report stays stored for a later start.
  EXPECT_EQ(StoredAfterHelper(1).list.size(), 1u);
}

TEST_F(CrashChildTest, WithTheServiceDownTheNextStartSendsTheReport) {
  CrashRun run = Crash({"abort"});
  ExpectDiedBy(run, SIGABRT);
  ASSERT_EQ(StoredAfterHelper(1).list.size(), 1u);
  EXPECT_TRUE(test_support::AwaitCondition([] { return FolderEntries(RecordFolder()).empty(); }));

  ReportService service;
  // Any program of the user carrying the reporter: its crash module sends
  // what waits, shortly after its start.
  test_support::ChildProcess next({KRAVIK_TEST_PEER, "sdk-start", "hold"}, dir_.File("next.out"),
                                  dir_.File("next.err"));
  ASSERT_TRUE(service.AwaitRequests(1)) << test_support::ReadFile(dir_.File("next.err"));
  EXPECT_TRUE(test_support::AwaitCondition(StoreIsEmpty));
  std::vector<KRVExceptionUpload> sent = service.Reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].expName, "SIGABRT");
  EXPECT_NE(sent[0].callStack.find("krv_victim_abort"), std::string::npos);
}

// The crashed notification reaches a program of ours: the crashed process
// runs no observer, so the next start of the program that crashed posts it,
// and its session analytics ends the crashed run's period at the crash.
TEST_F(CrashChildTest, TheNextStartOfACrashedProgramTellsItsAnalytics) {
  auto started = [&](const std::string& out) -> std::optional<int64_t> {
    std::optional<int64_t> active;
    test_support::AwaitCondition([&] {
      std::smatch match;
      const std::string text = test_support::ReadFile(out);
      if (!std::regex_search(text, match, std::regex("started (\\d+)\n"))) return false;
      active = std::stoll(match[1].str());
      return true;
    });
    return active;
  };
  test_support::ChildProcess first({KRAVIK_TEST_PEER, "session-start"}, dir_.File("first.out"), dir_.File("first.err"));
  std::optional<int64_t> active = started(dir_.File("first.out"));
  ASSERT_TRUE(active) << test_support::ReadFile(dir_.File("first.err"));
  // The run's start is on disk before it crashes.
  const std::string active_key = "kravik_test_peer/" + std::string(kKRVActiveTimeKey);
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    std::optional<KRVValue> stored = KRVDataManager::sharedManager().fetchValueForKey(active_key);
    return stored && stored->AsInteger() && *stored->AsInteger() == *active;
  }));
  first.KillMainThread(SIGSEGV);
  const int status = first.Wait(kDeathDeadline);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  KRVExceptionUploadPackage stored = StoredAfterHelper(1);
  ASSERT_EQ(stored.list.size(), 1u) << test_support::ReadFile(dir_.File("first.err"));
  const int64_t crash = stored.list[0].crashTime;

  test_support::ChildProcess next({KRAVIK_TEST_PEER, "session-start"}, dir_.File("next.out"), dir_.File("next.err"));
  ASSERT_TRUE(test_support::AwaitCondition([&] {
    return test_support::ReadFile(dir_.File("next.out")).find("analytics-heard") != std::string::npos;
  })) << test_support::ReadFile(dir_.File("next.err"));
  const std::string a = std::to_string(*active), c = std::to_string(crash);
  EXPECT_NE(test_support::ReadFile(dir_.File("next.out"))
                .find("analytics-heard F02=" + a + " F03=" + c + " F04=" + a +
                      " F05=" + std::to_string(crash - *active) + " F07=1\n"),
            std::string::npos)
      << test_support::ReadFile(dir_.File("next.out"));
}

TEST_F(CrashChildTest, AFilterNamingTheProgramSendsNothing) {
  ReportService service;
  CrashRun run = Crash({"null-write", "--filter", "krv_crash_test_program"});
  ExpectDiedBy(run, SIGSEGV);
  // The helper drops the record, then ends without a request.
  ASSERT_TRUE(test_support::AwaitCondition([] { return FolderEntries(RecordFolder()).empty(); }));
  EXPECT_TRUE(StoreIsEmpty());
  EXPECT_TRUE(service.Requests().empty());
  // The run crashed all the same (stored before the record is removed).
  EXPECT_TRUE(TestProgramCrashedFlag());
  EXPECT_FALSE(TestProgramLastCrashKept());
}

TEST_F(CrashChildTest, WithTwentyFiveWaitingTheLatestTwentyGoWithTheNewOneOldestFirst) {
  ASSERT_TRUE(KRVRewriteStoredCrashPackage(
      KRVDataManager::sharedManager(),
      [](KRVExceptionUploadPackage package) {
        // Stored out of order: the sending job sorts by crash time.
        for (int i = 24; i >= 0; --i) {
          KRVExceptionUpload old;
          old.type = "100";
          old.crashTime = 1000 + i;
          old.expName = "SIGSEGV";
          old.expuid = "stored-" + std::to_string(i);
          package.list.push_back(old);
        }
        return package;
      },
      nullptr));
  ReportService service;
  CrashRun run = Crash({"abort"});
  ExpectDiedBy(run, SIGABRT);
  ASSERT_TRUE(service.AwaitRequests(1));
  EXPECT_TRUE(test_support::AwaitCondition(StoreIsEmpty));
  ASSERT_EQ(service.Requests().size(), 1u);
  std::vector<KRVExceptionUpload> sent = service.Reports();
  ASSERT_EQ(sent.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)].expuid, "stored-" + std::to_string(i + 5));
  EXPECT_EQ(sent[20].expName, "SIGABRT");
}

TEST_F(CrashChildTest, TwoProgramsCrashingAtOnceLoseNothing) {
  ReportService service;
  std::string out_a = dir_.File("a.out"), out_b = dir_.File("b.out");
  test_support::ChildProcess a(Argv({"wait"}), out_a, dir_.File("a.err"));
  test_support::ChildProcess b(Argv({"wait"}), out_b, dir_.File("b.err"));
  ASSERT_TRUE(AwaitReady(out_a));
  ASSERT_TRUE(AwaitReady(out_b));
  a.KillMainThread(SIGSEGV);
  b.KillMainThread(SIGSEGV);
  ExpectDiedBy(Finish(a, out_a), SIGSEGV);
  ExpectDiedBy(Finish(b, out_b), SIGSEGV);
  // Each helper stores under the store's lock and sends what it stored; a
  // report may reach the service twice, none may be missing.
  auto both_sent = [&] {
    std::set<std::string> ids;
    for (const KRVExceptionUpload& r : service.Reports()) ids.insert(r.expuid);
    return ids.size() >= 2;
  };
  EXPECT_TRUE(test_support::AwaitCondition(both_sent));
  EXPECT_TRUE(test_support::AwaitCondition(StoreIsEmpty));
  std::set<std::string> ids;
  for (const KRVExceptionUpload& r : service.Reports()) ids.insert(r.expuid);
  EXPECT_EQ(ids.size(), 2u);
}

// A crash on a full disk: the store lies on a tiny tmpfs, full when the
// program crashes (in a mount namespace of the test's own, so the program
// and its helper see it and nothing else on the machine does).
class FullStoreTest : public CrashChildTest {
 protected:
  static std::string StoreRoot() {
    return Home() + "/Library/Application Support/com.brinmoor.kravik/v1/KRVDataManager";
  }
  static std::string Filler() { return StoreRoot() + "/filler"; }
  static bool FillTheStore() {
    if (!test_support::MountTmpfs(StoreRoot(), 256 * 1024)) return false;
    std::filesystem::create_directories(RecordFolder());
    std::filesystem::create_directories(StoreRoot() + "/CrashData");
    return test_support::FillFileSystem(StoreRoot(), "filler");
  }
  std::string Said() { return test_support::ReadFile(dir_.File("err.txt")); }
  bool AwaitSaid(const std::string& line) {
    return test_support::AwaitCondition([&] { return Said().find(line) != std::string::npos; });
  }
  static constexpr const char* kNoRoom =
      "[Kravik][Error] The crash record could not be written (No space left on device): ";
};

TEST_F(FullStoreTest, TheHelperSendsTheReportThatCouldNotBeKept) {
  test_support::RunInMountNamespace([&] {
    ASSERT_TRUE(FillTheStore());
    ReportService service;
    CrashRun run = Crash({"abort", "--context"});
    ExpectDiedBy(run, SIGABRT);
    EXPECT_NE(Said().find(std::string(kNoRoom) + "it goes to the crash helper\n"), std::string::npos) << Said();
    ASSERT_TRUE(service.AwaitRequests(1)) << Said();
    std::vector<KRVExceptionUpload> sent = service.Reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].expName, "SIGABRT");
    EXPECT_EQ(sent[0].userid, "user-42");
    EXPECT_NE(sent[0].callStack.find("krv_victim_abort"), std::string::npos) << sent[0].callStack;
    // Sent, so nothing is left to tell of a loss.
    EXPECT_TRUE(test_support::AwaitCondition([] { return FolderEntries(RecordFolder()).empty(); }))
        << FolderEntries(RecordFolder()).size();
  });
}

TEST_F(FullStoreTest, WithTheServiceDownTheHelperKeepsTheRecordOnceThereIsRoom) {
  test_support::RunInMountNamespace([&] {
    ASSERT_TRUE(FillTheStore());
    CrashRun run = Crash({"null-write"});
    ExpectDiedBy(run, SIGSEGV);
    EXPECT_NE(Said().find(std::string(kNoRoom) + "it goes to the crash helper\n"), std::string::npos) << Said();
    // The helper has tried to keep it and to send it, and waits for room.
    ASSERT_TRUE(AwaitSaid("kravik-crash-helper: the crash record cannot be kept (No space left on device)")) << Said();
    std::filesystem::remove(Filler());
    KRVExceptionUploadPackage package = StoredAfterHelper(1);
    ASSERT_EQ(package.list.size(), 1u);
    EXPECT_EQ(package.list[0].expName, "SIGSEGV");
    EXPECT_NE(package.list[0].callStack.find("krv_victim_null_write"), std::string::npos);
    EXPECT_TRUE(test_support::AwaitCondition([] { return FolderEntries(RecordFolder()).empty(); }));
  });
}

// The report the helper could not keep is one the filter drops: nothing is
// sent, nothing is left to tell of a loss, and the program's next start
// still knows that its last run crashed (the flag lies in the user
// defaults, outside the full store).
TEST_F(FullStoreTest, TheHelperDropsAFilteredReportItCouldNotKeepButTellsOfTheCrash) {
  test_support::RunInMountNamespace([&] {
    ASSERT_TRUE(FillTheStore());
    ReportService service;
    CrashRun run = Crash({"null-write", "--filter", "krv_crash_test_program"});
    ExpectDiedBy(run, SIGSEGV);
    EXPECT_NE(Said().find(std::string(kNoRoom) + "it goes to the crash helper\n"), std::string::npos) << Said();
    ASSERT_TRUE(test_support::AwaitCondition([] { return FolderEntries(RecordFolder()).empty(); }))
        << FolderEntries(RecordFolder()).size() << "\n" << Said();
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_TRUE(TestProgramCrashedFlag()) << Said();
    EXPECT_FALSE(TestProgramLastCrashKept());
  });
}

TEST_F(FullStoreTest, WithoutAHelperTheNextStartLogsTheLoss) {
  test_support::RunInMountNamespace([&] {
    ASSERT_TRUE(FillTheStore());
    CrashRun run = Crash({"divide-by-zero", "--no-helper"});
    ExpectDiedBy(run, SIGFPE);
    EXPECT_NE(Said().find(std::string(kNoRoom) + "the crash is not reported\n"), std::string::npos) << Said();
    std::smatch pid;
    ASSERT_TRUE(std::regex_search(run.out, pid, std::regex("pid (\\d+)\n")));
    const std::vector<std::string> left = FolderEntries(RecordFolder());
    ASSERT_EQ(left.size(), 1u);
    const std::regex marker("crash-" + pid[1].str() + "-\\d+-krv_crash_test_program\\.krvlost");
    EXPECT_TRUE(std::regex_match(left[0], marker)) << left[0];

    // The next start of any program, with room again.
    std::filesystem::remove(Filler());
    EXPECT_EQ(KRVProcessPendingCrashRecords(KRVDataManager::sharedManager(), RecordFolder()), 0);
    EXPECT_TRUE(FolderEntries(RecordFolder()).empty());
    int logged = 0;
    for (const KRVConsoleRecord& r : KRVConsoleStore::recordsForProcess(::getpid())) {
      const std::string loss = "A crash of krv_crash_test_program (pid " + pid[1].str() + ", ";
      if (r.message.find(loss) != std::string::npos) ++logged;
    }
    EXPECT_EQ(logged, 1);
  });
}

}  // namespace
}  // namespace kravik
