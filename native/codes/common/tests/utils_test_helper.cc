// A small program laid out as an application bundle, started by the
// platform utilities' tests.
//
//   UtilsHelper --versions <file>   writes the bundle versions it reads
//   UtilsHelper --wait <folder> ... writes <folder>/<pid>.started (its
//                                   arguments, one a line), waits for
//                                   SIGTERM, then writes <pid>.terminated
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "utils.h"

namespace {

volatile sig_atomic_t g_terminated = 0;

void OnTerm(int) { g_terminated = 1; }

// Written under a temporary name first, so a reader never sees half a file.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if (mode == "--versions") {
    common::Utils utils;
    std::string dir;
    utils.GetCurrentProDir(&dir);
    return WriteWhole(argv[2], utils.GetAppBundleVersionId() + "\n" + utils.GetAppBundleVersionString() + "\n" +
                                   utils.GetFullVersionString() + "\n" + dir + "\n")
               ? 0
               : 1;
  }
  if (mode == "--wait") {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, nullptr);

    std::string folder = argv[2];
    std::string pid = std::to_string(getpid());
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    if (!WriteWhole(folder + "/" + pid + ".started", args)) return 1;
    while (!g_terminated) sigsuspend(&old);
    return WriteWhole(folder + "/" + pid + ".terminated", "terminated\n") ? 0 : 1;
  }
  return 2;
}
