// signal-state-recorder: writes the signal state it started with (the
// SigBlk, SigIgn and SigCgt lines of its own status, and its Pid line) to
// the file named by SIGNAL_STATE_OUT, then, when SIGNAL_STATE_THEN names a
// program, becomes that program with its own arguments; or, when
// SIGNAL_STATE_PAUSE is set, waits until a signal ends it (a program that
// runs until it is asked to end, as a browser does). Tests put it where a
// program starts another (a tool on PATH, a helper's path) to see what the
// started one inherits; no shell stands between, since a shell changes its
// own mask while it waits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int, char** argv) {
  const char* out = std::getenv("SIGNAL_STATE_OUT");
  if (out == nullptr) {
    std::fprintf(stderr, "signal-state-recorder: SIGNAL_STATE_OUT is not set\n");
    return 2;
  }
  std::ifstream status("/proc/self/status");
  std::string lines;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 || line.rfind("SigCgt:", 0) == 0 ||
        line.rfind("Pid:", 0) == 0) {
      lines += line + "\n";
    }
  }
  const std::string temp = std::string(out) + ".part";
  std::ofstream(temp) << lines;
  std::rename(temp.c_str(), out);
  if (const char* then = std::getenv("SIGNAL_STATE_THEN")) {
    argv[0] = const_cast<char*>(then);
    execv(then, argv);
    std::perror("signal-state-recorder: exec");
    return 127;
  }
  // Only a signal ends it: one it blocks or ignores never does.
  if (std::getenv("SIGNAL_STATE_PAUSE") != nullptr) {
    for (;;) pause();
  }
  return 0;
}
