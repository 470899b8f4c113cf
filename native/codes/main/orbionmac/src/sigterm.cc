/*
 * Takes stop signals on a thread of its own and leaves the latest one in two atomics, from which
 * the main loop collects it. The waiter only stores; logging and quitting are left to whoever
 * takes the record.
 */
#include "sigterm.h"

#include <pthread.h>

#include <atomic>
#include <fstream>
#include <system_error>
#include <thread>

#include "stop_signals.h"

namespace orbion_mac {

namespace {

constexpr std::size_t kMaxProcessName = 32;

std::atomic<pid_t> g_sender_pid{0};
// Written last: a non-zero value publishes the sender.
std::atomic<int> g_signo{0};

}  // namespace

int StartSigtermWaiter() {
  if (const int error = orbion_platform::StopSignalsBlockError(); error != 0) return error;
  try {
    // Never joined: it waits until the process ends.
    std::thread([] {
      pthread_setname_np(pthread_self(), "sigterm");
      for (;;) {
        const orbion_platform::StopSignal taken = orbion_platform::WaitForStopSignal();
        sigterm(taken.signo, taken.sender);
      }
    }).detach();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

void sigterm(int signo, pid_t sender_pid) {
  g_sender_pid.store(sender_pid);
  g_signo.store(signo);
}

bool TakeSigtermRecord(SigtermRecord* record) {
  // Reads and clears in one step, so a record is taken once. Signals that arrive between two takes
  // leave a single record. The sender is read only after a non-zero signal number, matching the
  // order of the stores.
  int signo = g_signo.exchange(0);
  if (signo == 0) return false;
  record->signo = signo;
  record->sender_pid = g_sender_pid.load();
  return true;
}

std::string ProcessName(pid_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // A process that has already gone has no such file and gives an empty name.
  if (!comm || !std::getline(comm, name)) return {};
  if (name.size() > kMaxProcessName) name.resize(kMaxProcessName);
  return name;
}

}  // namespace orbion_mac
