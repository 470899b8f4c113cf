#pragma once

// SIGTERM: the handler runs in signal context, on whatever thread the
// signal lands. It only records the signal and its sender in lock-free
// atomics; the main loop takes the record, writes the log line (with the
// sender's name) and ends the loop. Nothing here waits for the application
// object, so a signal during start-up is recorded and acted on at the first
// tick.

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace orbion_mac {

// The handler, installed with SA_SIGINFO.
void sigterm(int signo, siginfo_t* info, void* context);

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
