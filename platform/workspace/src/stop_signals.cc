#include "stop_signals.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace orbion_platform {
namespace {

std::atomic<int> g_block_error{0};

}  // namespace

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

int BlockStopSignals() {
  const sigset_t set = StopSignalSet();
  const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_block_error.store(error);
  return error;
}

int StopSignalsBlockError() {
  if (const int error = g_block_error.load(); error != 0) return error;
  sigset_t current;
  if (const int error = pthread_sigmask(SIG_BLOCK, nullptr, &current); error != 0) return error;
  return sigismember(&current, SIGTERM) == 1 ? 0 : EINVAL;
}

StopSignal WaitForStopSignal() {
  const sigset_t set = StopSignalSet();
  for (;;) {
    siginfo_t info{};
    const int signo = sigwaitinfo(&set, &info);
    if (signo < 0) continue;  // EINTR: a signal of another kind was handled meanwhile
    StopSignal taken;
    taken.signo = signo;
    // Only a signal sent by a process names one (kill, sigqueue, tgkill).
    taken.sender = info.si_code <= 0 ? info.si_pid : 0;
    return taken;
  }
}

}  // namespace orbion_platform
