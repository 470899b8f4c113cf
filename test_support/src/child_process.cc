/*
 * Starts a program with posix_spawn and keeps its pid until a waitpid collects it. Wait, Kill and
 * KillMainThread look at reaped_ first, since the kernel may hand a collected pid to another
 * process, and the destructor kills and collects a child nobody waited for. ExitedWith interprets
 * the status Wait returns; ProcessState reads a process's state letter from /proc.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "workspace.h"

extern char** environ;

namespace test_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                           const std::string& stderr_path) {
  if (argv.empty()) throw std::runtime_error("ChildProcess: empty argv");
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn; the cast is there for the char*
  // array that posix_spawn takes.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The program starts as one started from a shell would, whatever this
  // process blocks or ignores (the test server ignores SIGPIPE), with the
  // C library's own signals at their default too (posix_spawn ignores them
  // in the child unless told).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  const sigset_t all = orbion_platform::EverySignalSet();
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH, so argv[0] must be a path. It returns its error as the
  // result, hence strerror(rc) below and not errno.
  int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("ChildProcess: cannot start " + argv[0] + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

// Polls without blocking, sleeping 1, 2, 4 and so on up to 50 ms between tries; even a zero
// timeout gets one try. The result is the raw wait status (exit code 3 arrives as 768), or -1 on
// timeout, on error or once the child was collected.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int delay_ms = 1;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    delay_ms = std::min(delay_ms * 2, 50);
  }
}

void ChildProcess::Kill(int signal) {
  if (!reaped_) kill(pid_, signal);
}

// The main thread's id equals the pid, so tgkill reaches that very thread; with kill the kernel
// may pick another thread of the process.
void ChildProcess::KillMainThread(int signal) {
  if (!reaped_) syscall(SYS_tgkill, pid_, pid_, signal);
}

// The sign test keeps Wait's -1 from being decoded as a status.
bool ExitedWith(int status, int code) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name, in brackets, may hold spaces and brackets itself.
  const std::size_t name_end = text.rfind(')');
  // In "12 (a) b) S 1" the last bracket is followed by a space and then the state, here S. A file
  // that could not be read gives '?'.
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

}  // namespace test_support
