#pragma once

// The window program's main thread at the highest priority Linux lets a
// user's process have. A thread's priority there is its nice value: as low
// as the soft RLIMIT_NICE allows (the user's grant; a process that could
// go further, with CAP_SYS_NICE, asks for no more, since a painting main
// thread above the display server starves the desktop and the server that
// shows its frames). A real-time policy is not asked for, for the same
// reason. The raise is the main thread's alone: threads it starts
// afterwards (the SDK's renderers among them) begin at nice 0 (the
// scheduler's reset-on-fork flag).

#include <sys/resource.h>

#include <string>

namespace crgame {

// The lowest nice value a soft RLIMIT_NICE of `limit` lets an
// unprivileged thread take (20 - limit, within -20 and 19).
int LowestNiceWithin(rlim_t limit);

struct ThreadPriority {
  int policy = 0;  // SCHED_OTHER, SCHED_FIFO, ... (without SCHED_RESET_ON_FORK)
  int nice = 0;
};

// The calling thread's policy and nice value as the kernel has them.
ThreadPriority CurrentThreadPriority();
// Asks for the priority as above and logs what was granted:
// "[App]main thread priority: policy <name>, nice <n> (was <m>)". Returns
// what the thread has afterwards.
ThreadPriority RaiseCurrentThreadPriority();
// "SCHED_OTHER", "SCHED_FIFO", ...; the number for another policy.
std::string PolicyName(int policy);

}  // namespace crgame
