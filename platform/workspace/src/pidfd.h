#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace orbion_platform {

// A descriptor that becomes readable when the process ends. Called through
// syscall(): the C library of this release has no wrapper for it.
inline int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace orbion_platform
