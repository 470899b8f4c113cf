// Throughput of the log facility into an enciphered file, and what one
// WriteLog2File call costs its caller. Lines are about 100 bytes, like the
// client's own.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log_utils.h"
#include "log_utils_pimpl.h"

namespace {

std::string g_folder;

// About 100 bytes, with a changing number as real lines have.
void FormatLine(char* buf, size_t size, long n) {
  std::snprintf(buf, size,
                "[2024-05-06 07:08:09.123] [TRACE] [game_mgr.cc(412)][LaunchGame][GameMgr::Pimpl]LaunchGame, "
                "game_id: %ld, state: %ld",
                100000 + n, n % 7);
}

// The caller's cost of one call into the process-wide log (formatting of the
// 2 KiB buffer, compression and encipherment under the cipher lock, queueing).
void BM_WriteLog2FileCall(benchmark::State& state) {
  LogUtils& log = LogUtils::GetInstance();
  long n = state.thread_index() * 1000000L;
  for (auto _ : state) {
    log.WriteLog2File(kVireoLogTrace, "[2024-05-06 07:08:09.123] [TRACE] [game_mgr.cc(412)][LaunchGame]"
                                      "[GameMgr::Pimpl]LaunchGame, game_id: %ld, state: %ld",
                      100000 + n, n % 7);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLog2FileCall)->Threads(1)->Threads(8)->UseRealTime();

// Lines per second that reach the file: every batch is written by the writer
// thread before the clock stops. Batches are large so that the writer's
// 50 ms drain period does not dominate the figure.
void BM_LinesWrittenToFile(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kLinesPerBatch = 200000;
  const int lines_per_thread = kLinesPerBatch / threads;
  LogUtils::Pimpl writer;
  writer.SetLogFilePath(g_folder + "/private", "bench");
  if (!writer.InitLogFile()) {
    state.SkipWithError("cannot open the log file");
    return;
  }
  long base = 0;
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&writer, base, t, lines_per_thread] {
        char line[160];
        for (int i = 0; i < lines_per_thread; ++i) {
          FormatLine(line, sizeof(line), base + t * lines_per_thread + i);
          writer.WriteLog(line);
        }
      });
    }
    for (auto& t : pool) t.join();
    if (!writer.WaitUntilWritten(std::chrono::seconds(60))) state.SkipWithError("the writer fell behind");
    base += static_cast<long>(threads) * lines_per_thread;
  }
  state.SetItemsProcessed(state.iterations() * threads * lines_per_thread);
}
BENCHMARK(BM_LinesWrittenToFile)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/orbion-log-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_folder = pattern;
  LogUtils::GetInstance().SetLogFilePath(g_folder + "/global", "bench");
  if (!LogUtils::GetInstance().InitLogFile()) return 1;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
