#pragma once

// Stop signals (SIGTERM) taken synchronously, in one thread of the
// program's choosing. The program blocks them first thing in main, before
// any thread starts, so that every thread (its own, Qt's, the reporter's,
// the libraries') inherits the block and none is ever interrupted by one;
// then one thread waits for them with sigwaitinfo, which also names the
// sender, and acts in plain thread context. A handler would run on
// whichever thread the kernel picks, and under a sanitizer may run late or
// never.
//
// A stop signal is asked for by process (kill): one sent to a single thread
// (tgkill) stays pending on that thread, which never takes it.
//
// The signals a program takes this way are blocked, not ignored: programs
// it starts begin with the default mask and dispositions (SpawnProcess,
// RunAndWait, the crash helper's start).

#include <signal.h>
#include <sys/types.h>

namespace orbion_platform {

// SIGTERM.
sigset_t StopSignalSet();

// Blocks the stop signals in the calling thread (main, before any thread
// starts). Returns 0 or the error number; the result is kept for
// StopSignalsBlockError, since the log may not be set up yet.
int BlockStopSignals();

// What BlockStopSignals returned, or 0 when it was not called; EINVAL when
// the calling thread does not block the stop signals, since then a signal
// may land on a thread that does not and end the program by the default
// action.
int StopSignalsBlockError();

struct StopSignal {
  int signo = 0;
  pid_t sender = 0;  // 0 when the kernel sent it
};

// Waits in the calling thread for the next stop signal (sigwaitinfo; an
// interruption is waited through).
StopSignal WaitForStopSignal();

}  // namespace orbion_platform
