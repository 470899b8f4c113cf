#pragma once

// SIGTERM: blocked in every thread (main blocks it before any thread
// starts, orbion_platform::BlockStopSignals) and taken by a thread of its
// own with sigwaitinfo, which calls `sigterm` there. It only records the
// signal and its sender; the main loop takes the record, writes the log line
// (with the sender's name) and ends the loop. A signal during start-up is
// recorded and acted on at the first tick, once the log is set up.

#include <sys/types.h>

#include <string>

namespace orbion_mac {

// Starts the thread that takes SIGTERM for the rest of the process's life.
// 0, or the error number: the stop signals are not blocked in the calling
// thread (main could not block them; EINVAL when it did not), or the thread
// cannot start.
int StartSigtermWaiter();

// What the waiting thread does with each SIGTERM: records it.
void sigterm(int signo, pid_t sender_pid);

struct SigtermRecord {
  int signo = 0;
  pid_t sender_pid = 0;
};

// Takes the latest signal recorded since the previous call; false when
// none arrived.
bool TakeSigtermRecord(SigtermRecord* record);

// The name of a running process (at most 32 characters); empty when it
// cannot be read, for instance because the process has gone.
std::string ProcessName(pid_t pid);

}  // namespace orbion_mac
