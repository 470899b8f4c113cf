#include "SigtermRelay.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include "CRLog.h"
#include "CRThread.h"
#include "kravik/krv_host.h"

namespace cirra4orbion {
namespace {

struct SignalNote {
  int32_t signo;  // 0: the relay is asked to stop
  int32_t sender;
};
static_assert(sizeof(SignalNote) <= PIPE_BUF, "one note is one atomic pipe write");

// Written once before the handler is installed, read by the handler.
std::atomic<int> g_write_end{-1};

void OnSigterm(int signo, siginfo_t* info, void*) {
  const int saved = errno;
  SignalNote note{signo, info != nullptr ? static_cast<int32_t>(info->si_pid) : 0};
  int fd = g_write_end.load();
  if (fd >= 0) (void)!::write(fd, &note, sizeof(note));
  errno = saved;
}

int g_pipe[2] = {-1, -1};

}  // namespace

SigtermRelay::SigtermRelay(OnSignal on_signal) : on_signal_(std::move(on_signal)) {
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  // The handler never blocks: with the pipe full, a note is dropped.
  ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  g_write_end.store(g_pipe[1]);
  thread_ = CRThread::start("SigtermRelay", [this] { Run(); });
}

SigtermRelay::~SigtermRelay() {
  if (!thread_.joinable()) return;
  // Nobody reads the notes after this: SIGTERM takes its default action.
  ::signal(SIGTERM, SIG_DFL);
  SignalNote stop{0, 0};
  (void)!::write(g_pipe[1], &stop, sizeof(stop));
  thread_.join();
}

bool SigtermRelay::Install() {
  // Without the relay thread a handler would swallow every SIGTERM.
  if (!thread_.joinable()) {
    errno = EAGAIN;
    return false;
  }
  struct sigaction action {};
  action.sa_sigaction = OnSigterm;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void SigtermRelay::Run() {
  for (;;) {
    SignalNote note{};
    ssize_t n = ::read(g_pipe[0], &note, sizeof(note));
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof(note)) || note.signo == 0) return;
    if (on_signal_) on_signal_(note.signo, static_cast<pid_t>(note.sender));
  }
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
