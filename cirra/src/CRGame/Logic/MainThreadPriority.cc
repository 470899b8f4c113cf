#include "Logic/MainThreadPriority.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CRLog.h"

namespace crgame {
namespace {

constexpr int kHighestNice = -20;
constexpr int kLowestNice = 19;

// The nice value of thread `tid`; `fallback` when it cannot be read (-1 is
// a nice value, so errno tells).
int NiceOf(pid_t tid, int fallback) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0 ? nice : fallback;
}

}  // namespace

int LowestNiceWithin(rlim_t limit) {
  if (limit == RLIM_INFINITY || limit >= 40) return kHighestNice;
  return std::clamp(20 - static_cast<int>(limit), kHighestNice, kLowestNice);
}

ThreadPriority CurrentThreadPriority() {
  const pid_t tid = gettid();
  ThreadPriority priority;
  priority.policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
  priority.nice = NiceOf(tid, 0);
  return priority;
}

std::string PolicyName(int policy) {
  switch (policy) {
    case SCHED_OTHER: return "SCHED_OTHER";
    case SCHED_FIFO: return "SCHED_FIFO";
    case SCHED_RR: return "SCHED_RR";
    case SCHED_BATCH: return "SCHED_BATCH";
    case SCHED_IDLE: return "SCHED_IDLE";
    default: return std::to_string(policy);
  }
}

ThreadPriority RaiseCurrentThreadPriority() {
  // On Linux the "process" of PRIO_PROCESS is a thread: this one alone.
  const id_t tid = static_cast<id_t>(gettid());
  const ThreadPriority current = CurrentThreadPriority();
  const int before = current.nice;
  rlimit limit{};
  const int allowed = getrlimit(RLIMIT_NICE, &limit) == 0 ? LowestNiceWithin(limit.rlim_cur) : kLowestNice;
  if (allowed >= before) {
    CR_LOG_INFO("[App]main thread nice: RLIMIT_NICE allows none below %d", before);
  } else {
    // Threads started from here on begin at nice 0, not at this thread's.
    const sched_param normal{};
    const bool normalPolicy = current.policy == SCHED_OTHER;
    if (!normalPolicy || sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) != 0) {
      // Raised, it would pass to every thread started later: left as it is.
      const std::string why = normalPolicy ? std::strerror(errno) : "policy " + PolicyName(current.policy);
      CR_LOG_WARN("[App]main thread priority not raised, its threads would take it: %s", why.c_str());
    } else if (setpriority(PRIO_PROCESS, tid, allowed) != 0) {
      CR_LOG_WARN("[App]main thread nice %d refused: %s", allowed, std::strerror(errno));
    }
  }
  const ThreadPriority granted = CurrentThreadPriority();
  CR_LOG_INFO("[App]main thread priority: policy %s, nice %d (was %d)", PolicyName(granted.policy).c_str(),
              granted.nice, before);
  return granted;
}

}  // namespace crgame
