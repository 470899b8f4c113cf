// Records per second of the cloud-gaming logger's file path (VERB
// statements: formatted, built into a file record and appended under the
// logger's one lock), from 1 and from 8 threads; below the 8 MiB mark and
// past it, where every write opens the file afresh.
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

void OpenLog(bool past_size_mark) {
  g_log = std::make_unique<CRLog>(g_folder + "/run" + std::to_string(++g_run) + ".log");
  if (past_size_mark) g_log->writeLog2File(std::string(0x800000, 'x') + "\r\n");
}

void Record(benchmark::State& state, bool past_size_mark) {
  if (state.thread_index() == 0) OpenLog(past_size_mark);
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
void BM_CRLogRecordPastSizeMark(benchmark::State& state) { Record(state, true); }

// About 100 bytes a record: 40,000 records stay below the 8 MiB mark.
BENCHMARK(BM_CRLogRecord)->Iterations(40000)->Threads(1)->UseRealTime();
BENCHMARK(BM_CRLogRecord)->Iterations(5000)->Threads(8)->UseRealTime();
BENCHMARK(BM_CRLogRecordPastSizeMark)->Iterations(40000)->Threads(1)->UseRealTime();
BENCHMARK(BM_CRLogRecordPastSizeMark)->Iterations(5000)->Threads(8)->UseRealTime();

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
