#pragma once

// How busy the machine and this process are, from /proc. The parsers are
// pure; the measuring functions read the files.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Tick sums over all processors since boot.
struct CRHostCpuTicks {
  uint64_t system = 0;  // kernel, interrupts
  uint64_t user = 0;    // user and low-priority (nice)
  uint64_t idle = 0;    // idle and waiting for I/O
};

// The "cpu" line of /proc/stat; false when the text has none or it is
// malformed.
bool ParseHostCpuTicks(const std::string& proc_stat, CRHostCpuTicks* ticks);
// System and user percent of all CPU time between two snapshots; false when
// no time passed (or the counters went back).
bool HostCpuPercent(const CRHostCpuTicks& before, const CRHostCpuTicks& after, double* system_percent,
                    double* user_percent);
// utime + stime (fields 14 and 15) of a /proc/<pid>/stat line; the command
// name in parentheses may hold spaces and parentheses itself.
std::optional<uint64_t> ParseProcessCpuTicks(const std::string& pid_stat);

// The machine's current tick sums; false when /proc/stat cannot be read.
bool hostCpuTicks(CRHostCpuTicks* ticks);
// Two snapshots `pause` apart (the wait is the caller's: it may end early,
// returning false, when the measurement is no longer wanted). Either output
// may be null; outputs are left untouched when the measurement stops early.
void hostCpuUsage(double* system_percent, double* user_percent,
                  const std::function<bool(std::chrono::milliseconds)>& pause);
// This process's CPU time since the previous call (the first: since the
// process started) as a share of one core (1.0 = one busy core); -1 when
// /proc cannot be read.
float processCpuUsage();
