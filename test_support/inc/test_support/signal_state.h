#pragma once

// A process's or thread's signal state as the kernel shows it
// (/proc/<pid>/task/<tid>/status: SigBlk, SigIgn, SigCgt), for tests that
// hold that a program blocks its stop signals in every thread, and that what
// it starts begins with nothing blocked and nothing ignored.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct SignalState {
  uint64_t blocked = 0;  // bit n-1 stands for signal n
  uint64_t ignored = 0;
  uint64_t caught = 0;   // a handler is installed
  std::optional<pid_t> pid;  // the Pid line, when the text has one
};

// The state in the text of a status file (or the Sig* lines of one);
// nothing when a line is missing.
std::optional<SignalState> ParseSignalState(const std::string& status_text);

// Puts `recorder` (the signal-state recorder) first on PATH as `name`, in
// `bin_folder`, writing what it saw to `out`: a program started by name
// through PATH is then recorded.
void PutTheRecorderFirstOnPath(const std::string& recorder, const std::string& bin_folder, const std::string& name,
                               const std::string& out);

// The state of one thread of a running process; nothing once it is gone.
std::optional<SignalState> ThreadSignalState(pid_t pid, pid_t tid);

// The ids of a running process's threads (empty once it is gone).
std::vector<pid_t> ThreadsOf(pid_t pid);

bool HasSignal(uint64_t bits, int signo);

// This process's name as the kernel gives it (its comm), which a program
// that takes a signal from it names as the sender's.
std::string OwnProcessName();

// Who in a running process takes `signo`. A thread waiting for it in
// sigwaitinfo has it unblocked while it waits (the kernel's way of handing
// it over); any other thread that does not block it, or a handler, could
// take it asynchronously.
struct SignalTakers {
  int waiting = 0;                      // threads waiting for it
  std::vector<std::string> asynchronous;  // what else could take it, said in words
};
SignalTakers TakersOf(pid_t pid, int signo);

// Blocks SIGTERM and ignores SIGHUP and SIGPIPE in the calling thread for
// its scope, as a program of this system may for its whole life: what it
// starts meanwhile must begin with nothing blocked and nothing ignored.
class StopSignalsBlockedHere {
 public:
  StopSignalsBlockedHere();
  ~StopSignalsBlockedHere();
  StopSignalsBlockedHere(const StopSignalsBlockedHere&) = delete;
  StopSignalsBlockedHere& operator=(const StopSignalsBlockedHere&) = delete;

 private:
  sigset_t before_;
  struct sigaction hangup_ {};
  struct sigaction pipe_ {};
};

}  // namespace test_support
