#include "SigtermRelay.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "CRLog.h"
#include "CRThread.h"
#include "kravik/krv_host.h"
#include "stop_signals.h"

namespace cirra4orbion {

SigtermRelay::SigtermRelay(OnSignal on_signal) : on_signal_(std::move(on_signal)) {}

bool SigtermRelay::Install() {
  if (installed_) return true;
  if (const int error = orbion_platform::StopSignalsBlockError(); error != 0) {
    errno = error;
    return false;
  }
  try {
    // Never joined: the thread waits until the process ends. It holds its
    // own copy of what it calls.
    std::thread waiter = CRThread::start("SigtermRelay", [on_signal = on_signal_] {
      for (;;) {
        const orbion_platform::StopSignal taken = orbion_platform::WaitForStopSignal();
        if (on_signal) on_signal(taken.signo, taken.sender);
      }
    });
    waiter.detach();
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return false;
  }
  installed_ = true;
  return true;
}

std::string ProcessName(pid_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return {};
  return name;
}

void LogSigtermAndExit(int signo, pid_t sender) {
  const std::string name = ProcessName(sender);
  if (!name.empty()) {
    CR_LOG_INFO("[App]sigterm, signal %d from pid %d, proc_name: %s", signo, static_cast<int>(sender), name.c_str());
  } else {
    CR_LOG_ERRO("[App]sigterm, proc_pidinfo failed");
  }
  // At once and without the program's shut-down; no exit handlers, which
  // would tear down objects the other threads (the reporter's too) still use.
  kravik::KRVHost::endProcess(0);
}

}  // namespace cirra4orbion
