// The crash capture's costs:
// - fault to record on disk: the test program with 50 threads crashes
//   (abort) with no helper; the time from its "ready" line to its death,
//   by which the record is written and fsynced (measured per run, the
//   program's start excluded);
// - throw and catch through the reporter's __cxa_throw, with the C++
//   handler installed (a backtrace per throw) and removed (a pass-through).
//   krv_throw_plain_bench gives the runtime's own throw beside it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kravik/krv_crash_handler.h"
#include "krv_crash_throw_bench.h"

extern char** environ;

namespace {

void BM_FaultToRecordOnDisk(benchmark::State& state) {
  std::string home = "/tmp/krv_crash_bench_" + std::to_string(::getpid());
  std::string folder = home + "/Library/Application Support/com.brinmoor.kravik/v1/KRVDataManager/CrashRaw";
  std::string threads = std::to_string(state.range(0) - 3);  // the program has main and two workers
  ::setenv("HOME", home.c_str(), 1);
  size_t records = 0;
  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {KRV_CRASH_TEST_PROGRAM, "abort", "--threads", threads.c_str(), "--no-helper", nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, KRV_CRASH_TEST_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      state.SkipWithError("spawn");
      break;
    }
    std::string seen;
    char buffer[4096];
    while (seen.find("ready\n") == std::string::npos) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
    }
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    ::close(out[0]);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGABRT) state.SkipWithError("the program did not die by SIGABRT");
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".krvraw") ++records;
  }
  state.counters["records"] = static_cast<double>(records);
  std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_FaultToRecordOnDisk)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThrowCatchHandlerInstalled(benchmark::State& state) {
  kravik::KRVCrashCXXHandler::sharedHandler().installHandler();
  krv_crash_bench::ThrowAndCatch(state);
  kravik::KRVCrashCXXHandler::sharedHandler().uninstallHandler();
}
BENCHMARK(BM_ThrowCatchHandlerInstalled)->Arg(1)->Arg(20);

void BM_ThrowCatchHandlerRemoved(benchmark::State& state) {
  kravik::KRVCrashCXXHandler::sharedHandler().uninstallHandler();
  krv_crash_bench::ThrowAndCatch(state);
}
BENCHMARK(BM_ThrowCatchHandlerRemoved)->Arg(1)->Arg(20);

}  // namespace

BENCHMARK_MAIN();
