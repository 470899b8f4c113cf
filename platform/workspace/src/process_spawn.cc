#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "workspace.h"

extern char** environ;

namespace orbion_platform {

sigset_t EverySignalSet() {
  sigset_t all;
  std::memset(&all, 0xff, sizeof all);
  return all;
}

namespace {

// Spawn attributes that give the child a clean signal state: the parent
// may ignore SIGPIPE or block signals on its threads. Every signal is named
// in the default set: posix_spawn sets each of the C library's own signals
// it is not told to reset to ignored in the child, and an ignored signal
// stays ignored across exec.
class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    const sigset_t all = EverySignalSet();
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// File actions that close every descriptor above the standard three in the
// child. Not every descriptor of this process is close-on-exec (libcurl's
// transfer sockets, files opened through stdio on other threads), and a
// started program must not hold the client's connections or files open.
class SpawnFileActions {
 public:
  // `stdin_fd` (when not -1) becomes the child's standard input.
  explicit SpawnFileActions(int stdin_fd = -1) {
    posix_spawn_file_actions_init(&actions_);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions_, stdin_fd, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts args[0] (looked up on PATH when `on_path`) with a clean signal
// state and only descriptors 0 to 2 (the first `stdin_fd`, when given).
pid_t Spawn(const std::vector<std::string>& args, bool on_path, int stdin_fd, std::string* error) {
  std::vector<char*> argv = Argv(args);
  SpawnAttr attr;
  SpawnFileActions actions(stdin_fd);
  pid_t pid = -1;
  const int rc = on_path ? posix_spawnp(&pid, args[0].c_str(), actions.get(), attr.get(), argv.data(), environ)
                         : posix_spawn(&pid, args[0].c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace

pid_t SpawnProcess(const std::string& path, const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(path);
  all.insert(all.end(), args.begin(), args.end());
  return Spawn(all, false, -1, error);
}

namespace {

// Starts argv[0], looked up on PATH, with a clean signal state and only
// descriptors 0 to 2 (the first `stdin_fd`, when given).
pid_t SpawnOnPath(const std::vector<std::string>& args, int stdin_fd, std::string* error) {
  if (args.empty()) {
    if (error) *error = "no program given";
    return -1;
  }
  return Spawn(args, true, stdin_fd, error);
}

}  // namespace

pid_t StartDetached(const std::vector<std::string>& args, std::string* error) {
  const pid_t pid = SpawnOnPath(args, -1, error);
  if (pid < 0) return -1;
  // One reaper for the process's detached children, for its whole life.
  static ChildReaper* reaper = new ChildReaper;
  reaper->Watch(pid, nullptr);
  return pid;
}

int RunAndWait(const std::vector<std::string>& args, std::string* error, int stdin_fd) {
  const pid_t pid = SpawnOnPath(args, stdin_fd, error);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (error) *error = std::strerror(errno);
      return -1;
    }
  }
  if (!WIFEXITED(status)) {
    if (error) *error = "ended by a signal";
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace orbion_platform
