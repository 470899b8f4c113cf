// log-demo: sets the log up as the client does (in the user's caches
// folder), logs a few lines from several threads and exits in order, so that
// the file ends with its closing record.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "home_folder.h"
#include "log_utils.h"

namespace {

const char kUsage[] =
    "usage: log-demo [--threads N] [--lines N]\n"
    "\n"
    "Writes a log into $HOME/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client\n"
    "(orbionmac_release_new.log; the previous run's becomes ..._old.log): N lines\n"
    "from each of N threads (default 3 threads, 5 lines), enciphered for the log\n"
    "reader's public key (ORBION_LOG_PUBLIC_KEY). Prints the folder.\n";

bool ParseCount(const char* text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 100000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 3;
  int lines = 5;
  for (int i = 1; i < argc; i += 2) {  // options come with a value
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    bool ok = i + 1 < argc && ((std::strcmp(argv[i], "--threads") == 0 && ParseCount(argv[i + 1], &threads)) ||
                               (std::strcmp(argv[i], "--lines") == 0 && ParseCount(argv[i + 1], &lines)));
    if (!ok) {
      std::fprintf(stderr, "log-demo: bad argument %s\n\n%s", argv[i], kUsage);
      return 2;
    }
  }

  const std::string home = common::HomeFolder();
  if (home.empty()) {
    std::fprintf(stderr, "log-demo: no home folder\n");
    return 1;
  }
  const std::string folder = home + "/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client";
  std::printf("%s\n", folder.c_str());
  std::fflush(stdout);
  LogUtils::GetInstance().SetLogFilePath(folder, "orbionmac");
  if (!LogUtils::GetInstance().InitLogFile()) {
    std::fprintf(stderr, "log-demo: cannot open the log in %s\n", folder.c_str());
    return 1;
  }

  LOG_KEYINFO("[LogDemo]main, start, pid: {}, threads: {}, lines: {}", getpid(), threads, lines);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) LOG_TRACE("[LogDemo]Worker, thread {} line {}", t, i);
    });
  }
  for (auto& w : workers) w.join();
  LOG_ERROR("[LogDemo]main, an error line is written like any other");
  LOG_KEYINFO("[LogDemo]main, done");
  return 0;
}
