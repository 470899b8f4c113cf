#pragma once

// What the game window's measuring programs share: waiting on Qt's loop
// with a deadline, an xdotool fed through a pipe, sample statistics and
// the machine's load (a figure means little without it).

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

extern char** environ;

namespace crgame_bench {

using Clock = std::chrono::steady_clock;

// Runs Qt's loop until `done` holds; false when the deadline came first.
// The loop sleeps until an event comes, as a program's loop does; a timer
// wakes it now and then to look at the deadline.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  QTimer wake;
  wake.start(50);
  while (!done()) {
    if (Clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// One xdotool that reads its commands from a pipe, one a line, and carries
// out each as it comes: what a sample times starts at the write, without
// the cost of starting a program.
class XdotoolPipe {
 public:
  // Throws when xdotool cannot be started.
  XdotoolPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for xdotool");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char name[] = "xdotool";
    char fromInput[] = "-";
    char* argv[] = {name, fromInput, nullptr};
    const int rc = posix_spawnp(&pid_, "xdotool", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
      ::close(fds[1]);
      throw std::runtime_error("cannot start xdotool");
    }
    input_ = fds[1];
  }
  // Ends xdotool (end of its input) and waits for it.
  ~XdotoolPipe() {
    ::close(input_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  XdotoolPipe(const XdotoolPipe&) = delete;
  XdotoolPipe& operator=(const XdotoolPipe&) = delete;

  // Hands xdotool one command (without its line break); false when it is gone.
  bool Send(const std::string& command) {
    const std::string line = command + "\n";
    return ::write(input_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// The machine's load averages (1, 5 and 15 minutes) as /proc gives them.
inline std::string LoadAverage() {
  double one = 0, five = 0, fifteen = 0;
  if (std::sscanf(test_support::ReadFile("/proc/loadavg").c_str(), "%lf %lf %lf", &one, &five, &fifteen) != 3) {
    return "unknown";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

struct Summary {
  double median_ms = 0, p99_ms = 0, min_ms = 0, max_ms = 0;
};

// Nearest-rank percentiles of latencies in microseconds.
inline Summary Summarize(std::vector<double> micros) {
  Summary s;
  if (micros.empty()) return s;
  std::sort(micros.begin(), micros.end());
  auto rank = [&](double p) {
    const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(micros.size())));
    return micros[std::clamp<size_t>(at, 1, micros.size()) - 1] / 1000.0;
  };
  s.median_ms = rank(0.5);
  s.p99_ms = rank(0.99);
  s.min_ms = micros.front() / 1000.0;
  s.max_ms = micros.back() / 1000.0;
  return s;
}

inline double MicrosBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace crgame_bench
