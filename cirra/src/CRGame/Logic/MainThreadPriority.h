#pragma once

// The window program's main thread at the highest priority Linux lets it
// have. A thread's priority there is its nice value: the lowest value
// (-20) for a process allowed to raise priorities (CAP_SYS_NICE), else as
// low as the soft RLIMIT_NICE allows. A real-time policy is not asked for:
// a busy main thread under it could starve the desktop. Threads the main
// thread starts afterwards begin with its priority.

#include <sys/resource.h>

#include <string>

namespace crgame {

// The lowest nice value a soft RLIMIT_NICE of `limit` lets an
// unprivileged thread take (20 - limit, within -20 and 19).
int LowestNiceWithin(rlim_t limit);

struct ThreadPriority {
  int policy = 0;  // SCHED_OTHER, SCHED_FIFO, ...
  int nice = 0;
};

// The calling thread's policy and nice value as the kernel has them.
ThreadPriority CurrentThreadPriority();
// Asks for the highest priority as above and logs what was granted:
// "[App]main thread priority: policy <name>, nice <n> (was <m>)". Returns
// what the thread has afterwards.
ThreadPriority RaiseCurrentThreadPriority();
// "SCHED_OTHER", "SCHED_FIFO", ...; the number for another policy.
std::string PolicyName(int policy);

}  // namespace crgame
