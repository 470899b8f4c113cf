/*
 * Starts a dbus-daemon for one test, on a socket in the object's own folder, and ends it in the
 * destructor. The daemon prints its address to standard output, which is sent to a file that the
 * constructor polls.
 */
#include "test_support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "test_support/waiters.h"

extern char** environ;

namespace test_support {

PrivateBus::PrivateBus() {
  const std::string out = dir_.File("address");
  // With --nofork the daemon keeps the spawned pid, the one the destructor signals and reaps.
  std::vector<std::string> argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--address=unix:path=" + dir_.File("bus"), "--print-address=1"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("PrivateBus: cannot start dbus-daemon");
  if (!AwaitCondition([&] {
        std::string text = ReadFile(out);
        // The newline marks the address as complete; without this check a half-written file would
        // give a cut one.
        if (text.empty() || text.back() != '\n') return false;
        address_ = text.substr(0, text.size() - 1);
        return true;
      })) {
    throw std::runtime_error("PrivateBus: dbus-daemon did not start");
  }
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits until the daemon is gone, before the folder member is destroyed.
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace test_support
