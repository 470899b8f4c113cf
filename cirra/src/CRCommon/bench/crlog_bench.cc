// Records per second of the cloud-gaming logger's file path (VERB
// statements: formatted, built into a file record and appended under the
// logger's one lock), from 1 and from 8 threads; below the 8 MiB cap and
// across it, where the full file is moved aside and a fresh one begun.
//   build/cirra/src/CRCommon/bench/crlog_bench
// Run it beside the client's build/native/codes/common/bench/log_bench.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "CRLog.h"

namespace {

std::string g_folder;
std::unique_ptr<CRLog> g_log;
int g_run = 0;

void OpenLog(bool near_cap) {
  g_log = std::make_unique<CRLog>(g_folder + "/run" + std::to_string(++g_run) + ".log");
  // 1 KiB below the cap, in records of the longest length kept whole
  // (1 MiB): the first few records fill it, the next one moves the file
  // aside.
  if (near_cap) {
    constexpr size_t kLongest = 1 << 20;
    for (int i = 0; i < 7; ++i) g_log->writeLog2File(std::string(kLongest - 2, 'x') + "\r\n");
    g_log->writeLog2File(std::string(kLongest - 1024 - 2, 'x') + "\r\n");
  }
}

void Record(benchmark::State& state, bool near_cap) {
  if (state.thread_index() == 0) OpenLog(near_cap);
  long n = state.thread_index() * 1000000L;
  for (auto _ : state) {
    g_log->logStatement(CRLog::kVerb, __FILE__, __LINE__, "CRGameManager | game status changed, game_id: %ld, status: %ld",
                        100000 + n, n % 7);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) g_log.reset();
}

void BM_CRLogRecord(benchmark::State& state) { Record(state, false); }
void BM_CRLogRecordAcrossTheCap(benchmark::State& state) { Record(state, true); }

// About 100 bytes a record: 40,000 records stay below the 8 MiB cap.
BENCHMARK(BM_CRLogRecord)->Iterations(40000)->Threads(1)->UseRealTime();
BENCHMARK(BM_CRLogRecord)->Iterations(5000)->Threads(8)->UseRealTime();
BENCHMARK(BM_CRLogRecordAcrossTheCap)->Iterations(40000)->Threads(1)->UseRealTime();
BENCHMARK(BM_CRLogRecordAcrossTheCap)->Iterations(5000)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/crlog-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_folder = pattern;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
