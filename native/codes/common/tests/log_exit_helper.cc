// A small client-like process for the log facility's at-exit tests: it logs
// through the process-wide LogUtils and then ends the way the test asks.
//
//   log_exit_helper orderly FOLDER TAG LINES   logs, then returns from main
//   log_exit_helper hang FOLDER TAG LINES      logs, then waits to be killed
//
// Lines are "TAG main i" from the main thread and "TAG thread t i" from three
// threads. A static object made before the log logs from its destructor,
// after the log is gone, and a detached thread keeps logging while the
// process exits: neither may reach the destroyed log.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "log_utils.h"

namespace {

struct LogsWhenDestroyed {
  ~LogsWhenDestroyed() { LOG_ERROR("[Helper]~LogsWhenDestroyed, after the log is gone"); }
};
LogsWhenDestroyed g_logs_when_destroyed;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: log_exit_helper orderly|hang FOLDER TAG LINES\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string tag = argv[3];
  const int lines = std::atoi(argv[4]);

  LogUtils::GetInstance().SetLogFilePath(argv[2], "orbionmac");
  if (!LogUtils::GetInstance().InitLogFile()) return 3;

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) LOG_TRACE("[Helper]Thread, {} thread {} {}", tag, t, i);
    });
  }
  for (int i = 0; i < lines; ++i) LOG_KEYINFO("[Helper]Main, {} main {}", tag, i);
  for (auto& t : threads) t.join();
  LOG_ERROR("[Helper]Main, {} error level", tag);
  LogUtils::GetInstance().WriteLog2File(kVireoLogTrace, "%s", (tag + " long " + std::string(3000, 'x')).c_str());
  // Pushes the long line's last compressed bytes out of the cipher's carry.
  LOG_TRACE("[Helper]Main, {} end", tag);

  if (mode == "hang") {
    for (;;) pause();
  }
  std::thread([] {
    for (;;) LOG_TRACE("[Helper]Background, still running at exit");
  }).detach();
  return 0;
}
