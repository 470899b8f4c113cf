#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <memory>

#include "bundle_info.h"
#include "workspace.h"

namespace orbion_platform {
namespace {

struct DirClose {
  void operator()(DIR* d) const { closedir(d); }
};

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<pid_t> FindRunningApplications(const std::string& bundle_identifier) {
  std::vector<pid_t> found;
  std::unique_ptr<DIR, DirClose> proc(opendir("/proc"));
  if (!proc) return found;
  const uid_t me = getuid();
  std::map<std::string, bool> bundle_matches;  // per bundle folder, read once per scan
  while (dirent* entry = readdir(proc.get())) {
    if (!AllDigits(entry->d_name)) continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    char exe[PATH_MAX];
    ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof(exe) - 1);
    if (n <= 0) continue;
    std::string bundle = BundlePathOfExecutable(std::string(exe, static_cast<size_t>(n)));
    if (bundle.empty()) continue;
    auto it = bundle_matches.find(bundle);
    if (it == bundle_matches.end()) {
      auto values = ReadInfoPlistStrings(bundle);
      auto id = values.find("CFBundleIdentifier");
      bool match = id != values.end() && id->second == bundle_identifier;
      it = bundle_matches.emplace(bundle, match).first;
    }
    if (it->second) found.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
  }
  return found;
}

bool TerminateProcess(pid_t pid) { return pid > 0 && kill(pid, SIGTERM) == 0; }

}  // namespace orbion_platform
