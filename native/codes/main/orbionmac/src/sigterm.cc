#include "sigterm.h"

#include <atomic>
#include <fstream>

namespace orbion_mac {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal record must be safe to write in a handler");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal record must be safe to write in a handler");

constexpr std::size_t kMaxProcessName = 32;

std::atomic<pid_t> g_sender_pid{0};
// Written last by the handler: a non-zero value publishes the sender.
std::atomic<int> g_signo{0};

}  // namespace

void sigterm(int signo, siginfo_t* info, void* /*context*/) {
  g_sender_pid.store(info != nullptr ? info->si_pid : 0);
  g_signo.store(signo);
}

bool TakeSigtermRecord(SigtermRecord* record) {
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
  if (!comm || !std::getline(comm, name)) return {};
  if (name.size() > kMaxProcessName) name.resize(kMaxProcessName);
  return name;
}

}  // namespace orbion_mac
