#pragma once

// What a program costs, seen from outside its process: its processor time
// (/proc while it runs, wait4 once it ended), its peak resident memory
// (VmHWM, read every 20 ms), the bytes it wrote to its log file (every
// file that held the log's path, moved aside or not), standard error and
// standard output. And a peer's bytes written at a pace: each piece a
// fixed time after the one before, as a peer that sends one packet at a
// time would.

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scoped_fd.h"

namespace crgame_cost {

using Clock = std::chrono::steady_clock;

// Processor time of a live process (all its threads); nullopt once gone.
std::optional<double> ProcCpuSeconds(pid_t pid);

// The memory figures of /proc/<pid>/status in KiB (0 when gone), from one
// read: a sample costs the sampled program as little as it can.
struct MemoryKib {
  long peak = 0;      // VmHWM
  long resident = 0;  // VmRSS
};
MemoryKib ProcMemoryKib(pid_t pid);

// Writes every byte (MSG_NOSIGNAL); false on an error.
bool WriteAll(int fd, std::string_view bytes);
// Waits until `fd` is readable, up to `until`; false at the deadline.
bool PollIn(int fd, Clock::time_point until);

// Every file that held the log's path: kept open, so a file moved aside
// (and even one replaced after that) still tells how much it took.
class LogWatch {
 public:
  explicit LogWatch(std::string path);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;
  std::uint64_t Bytes();

 private:
  void Run();
  void Look();  // under mutex_

  const std::string path_;
  std::mutex mutex_;
  ino_t inode_ = 0;
  std::vector<orbion_platform::ScopedFd> files_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A program as a child, its standard output and error to files in
// `folder`, this process's environment with `set_env` on top (a variable
// without value removed).
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args, const std::string& folder,
          const std::map<std::string, std::optional<std::string>>& set_env);
  // Kills it when it was not reaped.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0 && pidfd_.valid(); }
  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }
  std::uint64_t OutputBytes() const;
  std::string ErrorPath() const { return err_; }
  bool Ended() const;
  // Waits for its end; its wait status (and usage).
  int Reap(rusage* usage);
  void Kill();

 private:
  pid_t pid_ = -1;
  orbion_platform::ScopedFd pidfd_;
  bool reaped_ = false;
  std::string out_, err_;
};

// Writes `pieces` to `fd` on a thread of its own, each `pace` after the
// one before (measured from the first, so a slow write does not slow the
// pace), then runs `before_end` (when given) and shuts the socket's
// sending side (the peer's end of stream).
class PacedWriter {
 public:
  PacedWriter(int fd, const std::vector<std::string>& pieces, std::chrono::microseconds pace,
              std::function<void()> before_end = {});
  // Waits for the writer (shut the socket first to end it early).
  ~PacedWriter();
  PacedWriter(const PacedWriter&) = delete;
  PacedWriter& operator=(const PacedWriter&) = delete;
  // Seconds from the first piece to the last one written; waits for it.
  double Finish();
  // When each piece began to be written (after Finish; the epoch for
  // those never written).
  const std::vector<Clock::time_point>& Began() const { return began_; }

 private:
  // Before the thread, which writes them.
  double seconds_ = 0;
  std::vector<Clock::time_point> began_;
  bool joined_ = false;
  std::thread thread_;
};

}  // namespace crgame_cost
