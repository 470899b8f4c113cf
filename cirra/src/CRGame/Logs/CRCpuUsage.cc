/*
 * Turns the kernel's running tick counters into CPU shares by dividing the difference of two
 * readings by what passed between them. For the machine both readings fall within one call, a
 * second apart, and the divisor is the sum of all ticks. For the process the previous reading is
 * kept in statics, so the span runs from call to call and all callers share it, and the divisor is
 * time on the monotonic clock.
 */
#include "Logs/CRCpuUsage.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

// A file that cannot be opened gives an empty text, which the parsers refuse.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

bool ParseHostCpuTicks(const std::string& proc_stat, CRHostCpuTicks* ticks) {
  std::istringstream lines(proc_stat);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // The name must match whole: "cpu0" and its like are single processors, already part of the
    // sum.
    if (name != "cpu") continue;
    // user nice system idle iowait irq softirq (later columns are optional).
    std::vector<uint64_t> values;
    for (uint64_t value = 0; values.size() < 7 && fields >> value;) values.push_back(value);
    if (values.size() < 4) return false;
    values.resize(7, 0);
    // "cpu 10 2 5 80 3 1 1" gives user 12, system 7 and idle 83.
    ticks->user = values[0] + values[1];
    ticks->system = values[2] + values[5] + values[6];
    ticks->idle = values[3] + values[4];
    return true;
  }
  return false;
}

bool HostCpuPercent(const CRHostCpuTicks& before, const CRHostCpuTicks& after, double* system_percent,
                    double* user_percent) {
  // The differences are unsigned, so a counter that went back would wrap to a huge number.
  if (after.system < before.system || after.user < before.user || after.idle < before.idle) return false;
  const uint64_t system = after.system - before.system;
  const uint64_t user = after.user - before.user;
  const uint64_t total = system + user + (after.idle - before.idle);
  if (total == 0) return false;
  // Differences of 10 system, 30 user and 160 idle make 200 in all, so a hundredth is 2 and the
  // results are 5 and 15 percent.
  const double hundredth = static_cast<double>(total) / 100.0;
  if (system_percent != nullptr) *system_percent = static_cast<double>(system) / hundredth;
  if (user_percent != nullptr) *user_percent = static_cast<double>(user) / hundredth;
  return true;
}

std::optional<uint64_t> ParseProcessCpuTicks(const std::string& pid_stat) {
  const size_t name_end = pid_stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(pid_stat.substr(name_end + 1));
  // After the name: state (3) ... utime (14), stime (15).
  std::string field;
  // Skips the eleven fields 3 to 13, which leaves utime as the next to read.
  for (int index = 3; index < 14; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  uint64_t utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

bool hostCpuTicks(CRHostCpuTicks* ticks) { return ParseHostCpuTicks(ReadSmallFile("/proc/stat"), ticks); }

void hostCpuUsage(double* system_percent, double* user_percent,
                  const std::function<bool(std::chrono::milliseconds)>& pause) {
  CRHostCpuTicks before, after;
  if (!hostCpuTicks(&before)) return;
  if (!pause(std::chrono::seconds(1))) return;
  if (!hostCpuTicks(&after)) return;
  // The result can be dropped because a refused pair of snapshots leaves the outputs as they were.
  HostCpuPercent(before, after, system_percent, user_percent);
}

float processCpuUsage() {
  static std::mutex mutex;
  // Negative means that no reading has been kept yet.
  static double last_seconds = -1;
  static uint64_t last_ticks = 0;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const std::optional<uint64_t> ticks = ParseProcessCpuTicks(ReadSmallFile("/proc/self/stat"));
  if (!ticks || ticks_per_second <= 0) return -1;
  const double now = MonotonicSeconds();
  std::lock_guard lock(mutex);
  double since = last_seconds;
  uint64_t ticks_before = last_ticks;
  if (since < 0) {
    // The first call measures from the start of the process (field 22,
    // in ticks since boot, against the uptime).
    const std::string stat = ReadSmallFile("/proc/self/stat");
    const size_t name_end = stat.rfind(')');
    std::istringstream fields(name_end == std::string::npos ? "" : stat.substr(name_end + 1));
    std::string field;
    for (int index = 3; index < 22 && fields >> field;) ++index;
    uint64_t start_ticks = 0;
    double uptime = 0;
    std::istringstream(ReadSmallFile("/proc/uptime")) >> uptime;
    // Returns before the statics are set, so the next call tries again from the start of the
    // process.
    if (!(fields >> start_ticks) || uptime <= 0) return -1;
    // The process's age carries its start over to the monotonic clock, whose zero may differ from
    // the uptime's. With uptime 1200, a start at 90000 ticks of 100 per second and now at 1000,
    // the age is 300 and the start lies at 700.
    since = now - (uptime - static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second));
    ticks_before = 0;
  }
  last_seconds = now;
  last_ticks = *ticks;
  const double elapsed = now - since;
  // Readings are taken before the lock, so a thread may arrive with older numbers than those kept;
  // it gets 0 instead of a wrapped difference.
  if (elapsed <= 0 || *ticks < ticks_before) return 0;
  // 150 ticks at 100 per second over 2 seconds give 0.75; several busy threads can take it past 1.
  return static_cast<float>(static_cast<double>(*ticks - ticks_before) / static_cast<double>(ticks_per_second) /
                            elapsed);
}
