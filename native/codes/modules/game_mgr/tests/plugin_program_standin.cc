// The program these tests have the game manager start in place of the
// plug-in program (it lies at the plug-in's place beside the test
// programs). The tests play the plug-in side themselves, so this program
// only lives: until SIGTERM, or until the process named by -ppid has ended.
// When the file "plugin-exits-at-once" is in $HOME (each test process has
// its own), it exits at once instead, as a plug-in program that fails
// before its side connects.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  pid_t parent = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-ppid") parent = static_cast<pid_t>(std::atol(argv[i + 1]));
  }
  if (parent <= 0) return 2;
  const char* home = std::getenv("HOME");
  struct stat st {};
  if (home != nullptr && stat((std::string(home) + "/plugin-exits-at-once").c_str(), &st) == 0) return 0;

  // Called through syscall(): the C library header of this release lacks it.
  int parent_fd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  if (parent_fd < 0) return 0;
  pollfd p{parent_fd, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  return 0;
}
