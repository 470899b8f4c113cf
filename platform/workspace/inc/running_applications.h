#pragma once

// Running applications of the calling user, by bundle identifier. A
// process's bundle identifier is the CFBundleIdentifier of the Info.plist of
// the ".app" folder that encloses its executable (found through
// /proc/<pid>/exe).

#include <sys/types.h>

#include <string>
#include <vector>

namespace orbion_platform {

struct RunningApplication {
  pid_t pid = -1;
  std::string bundle_identifier;
  std::string bundle_path;  // the ".app" folder
};

// Every process of the calling user whose executable lies in a bundle with
// a bundle identifier, in no particular order.
std::vector<RunningApplication> RunningApplications();

// The bundle identifier of a process of the calling user; empty when the
// process is gone, is another user's, or runs no bundled executable.
std::string BundleIdentifierOfProcess(pid_t pid);

}  // namespace orbion_platform
