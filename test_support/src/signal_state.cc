/*
 * Reads from /proc which signals a process's threads block, ignore and catch, and sets up known
 * signal states for tests. ParseSignalState turns the text of a status file into masks, and
 * HasSignal tests one signal in such a mask. TakersOf combines them over the threads ThreadsOf
 * lists, to tell which would take a signal by surprise and which wait for it.
 */
#include "test_support/signal_state.h"

#include <signal.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "test_support/temp_dir.h"

namespace test_support {
namespace {

std::optional<uint64_t> HexField(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    try {
      // The number is hexadecimal after a tab, which stoull skips: "SigBlk:\t0000000000004000"
      // gives 0x4000, bit 14, which is signal 15 (SIGTERM).
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<SignalState> ParseSignalState(const std::string& status_text) {
  const auto blocked = HexField(status_text, "SigBlk");
  const auto ignored = HexField(status_text, "SigIgn");
  // The blocked and ignored masks are required; a missing caught mask counts as 0, and a missing
  // Pid line leaves the pid as it was. The empty text of an unreadable file therefore gives
  // nullopt.
  if (!blocked || !ignored) return std::nullopt;
  SignalState state;
  state.blocked = *blocked;
  state.ignored = *ignored;
  state.caught = HexField(status_text, "SigCgt").value_or(0);
  std::istringstream lines(status_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Pid:", 0) != 0) continue;
    try {
      state.pid = static_cast<pid_t>(std::stol(line.substr(4)));
    } catch (const std::exception&) {
    }
    break;
  }
  return state;
}

void PutTheRecorderFirstOnPath(const std::string& recorder, const std::string& bin_folder, const std::string& name,
                               const std::string& out) {
  std::filesystem::create_directories(bin_folder);
  // Throws when the name already exists in the folder, so each name can be set up there once.
  std::filesystem::create_symlink(recorder, bin_folder + "/" + name);
  const char* path = std::getenv("PATH");
  setenv("PATH", (bin_folder + ":" + (path != nullptr ? path : "")).c_str(), 1);
  setenv("SIGNAL_STATE_OUT", out.c_str(), 1);
}

std::optional<SignalState> ThreadSignalState(pid_t pid, pid_t tid) {
  return ParseSignalState(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status"));
}

std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code error;
  // With the error code, a process that is already gone gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return threads;
}

std::string OwnProcessName() {
  std::string name = ReadFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

StopSignalsBlockedHere::StopSignalsBlockedHere() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  // The mask belongs to the calling thread, while the two ignored signals below hold for the whole
  // process. Programs started from this thread inherit both, through exec too. The object must be
  // destroyed on the same thread, or the saved mask would go to another one.
  pthread_sigmask(SIG_BLOCK, &stop, &before_);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &hangup_);
  sigaction(SIGPIPE, &ignore, &pipe_);
}

StopSignalsBlockedHere::~StopSignalsBlockedHere() {
  sigaction(SIGPIPE, &pipe_, nullptr);
  sigaction(SIGHUP, &hangup_, nullptr);
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

// Signal n is bit n-1. The range check keeps the shift between 0 and 63.
bool HasSignal(uint64_t bits, int signo) { return signo >= 1 && signo <= 64 && ((bits >> (signo - 1)) & 1) != 0; }

namespace {

// Whether the thread waits in sigwaitinfo (or sigtimedwait): by the
// kernel's wait channel, or else by the system call it is in.
bool WaitsForSignals(pid_t pid, pid_t tid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  if (ReadFile(task + "/wchan").rfind("do_sigtimedwait", 0) == 0) return true;
  std::istringstream syscall(ReadFile(task + "/syscall"));
  // A thread that is not in a system call reads "running", so no number is extracted and the
  // answer is false.
  long number = -1;
  return syscall >> number && number == SYS_rt_sigtimedwait;
}

}  // namespace

SignalTakers TakersOf(pid_t pid, int signo) {
  SignalTakers takers;
  for (const pid_t tid : ThreadsOf(pid)) {
    const auto state = ThreadSignalState(pid, tid);
    if (!state) continue;  // it ended meanwhile
    // Handlers are shared by the whole process, so they are reported once, at the main thread,
    // whose tid equals the pid.
    if (tid == pid && HasSignal(state->caught, signo)) takers.asynchronous.push_back("a handler is installed");
    if (HasSignal(state->blocked, signo)) continue;
    // While a thread sits in sigtimedwait the kernel takes the awaited signals out of its blocked
    // mask, so it gets past the check above although it takes the signal in an orderly way.
    if (WaitsForSignals(pid, tid)) {
      ++takers.waiting;
      continue;
    }
    std::string name = ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    takers.asynchronous.push_back("thread " + std::to_string(tid) + " (" + name + ") does not block it");
  }
  return takers;
}

}  // namespace test_support
