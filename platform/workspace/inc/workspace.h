#pragma once

// Starting programs and finding or terminating running applications by
// bundle identifier.

#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbion_platform {

// Every signal number the kernel has (1 to 64), the C library's own two
// (32 and 33) included: sigfillset leaves those out and sigaddset refuses
// them. A signal set is one bit per signal number; this one has every bit
// on. The set of signals a started program begins with at their default.
sigset_t EverySignalSet();

// Starts `path` with `args` (argv[0] is the path). The child starts with
// default signal handling, an empty signal mask and only descriptors 0 to 2
// of this process. Returns the pid, or -1 with the reason in *error.
pid_t SpawnProcess(const std::string& path, const std::vector<std::string>& args, std::string* error);

// Runs argv[0] (looked up on PATH) with the argument vector and waits for
// it. It starts as SpawnProcess's children do, with `stdin_fd` (when not -1)
// as its standard input. Returns its exit status, or -1 (reason in *error)
// when it could not be started or did not exit normally.
int RunAndWait(const std::vector<std::string>& argv, std::string* error, int stdin_fd = -1);

// Starts argv[0] (looked up on PATH) with the argument vector as RunAndWait
// does, without waiting for it: a thread of the process reaps it when it
// ends. Returns its pid, or -1 (reason in *error).
pid_t StartDetached(const std::vector<std::string>& argv, std::string* error);

// Processes of the calling user whose executable lies in a bundle whose
// Info.plist has this CFBundleIdentifier.
std::vector<pid_t> FindRunningApplications(const std::string& bundle_identifier);

// Asks a process to quit (SIGTERM). False when the signal could not be sent.
bool TerminateProcess(pid_t pid);

// Reaps the children it is given as they exit, on a thread of its own.
class ChildReaper {
 public:
  using ExitCallback = std::function<void(pid_t pid, int wait_status)>;

  ChildReaper();
  // Stops and joins the thread; children still running are not waited for.
  ~ChildReaper();
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Reaps `pid` (a child of this process) when it exits and then calls
  // `on_exit` on the reaper's thread. False when the child cannot be
  // watched (it is then reaped at once if it has already exited).
  bool Watch(pid_t pid, ExitCallback on_exit);

 private:
  void Loop();

  int wake_fd_ = -1;
  std::mutex mutex_;
  bool stopping_ = false;
  struct Child {
    pid_t pid;
    ExitCallback on_exit;
  };
  std::map<int, Child> children_;  // by pidfd
  std::thread thread_;
};

}  // namespace orbion_platform
