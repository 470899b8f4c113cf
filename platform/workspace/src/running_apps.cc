/*
 * Narrows the scan to one bundle identifier, and asks single processes to end.
 */
#include <signal.h>

#include "running_applications.h"
#include "workspace.h"

namespace orbion_platform {

std::vector<pid_t> FindRunningApplications(const std::string& bundle_identifier) {
  std::vector<pid_t> found;
  for (const RunningApplication& app : RunningApplications()) {
    if (app.bundle_identifier == bundle_identifier) found.push_back(app.pid);
  }
  return found;
}

// kill reads 0 and negative pids as whole groups of processes.
bool TerminateProcess(pid_t pid) { return pid > 0 && kill(pid, SIGTERM) == 0; }

}  // namespace orbion_platform
