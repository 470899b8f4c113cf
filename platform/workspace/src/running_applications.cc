/*
 * Finds processes of the calling user whose executable lies in an ".app" bundle and pairs each pid
 * with the bundle's identifier. The full scan and the single-pid lookup both go through
 * BundleOfProcess and then IdentifierOfBundle, so they agree on what counts as an application. No
 * state outlives a call, and a listed process may end right after the scan.
 */
#include "running_applications.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <memory>

#include "bundle_info.h"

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

// The ".app" folder of a process of ours; empty otherwise.
std::string BundleOfProcess(const std::string& proc_dir) {
  struct stat st {};
  // A process that ended after its /proc entry was listed fails here and is treated like one of
  // another user.
  if (stat(proc_dir.c_str(), &st) != 0 || st.st_uid != getuid()) return {};
  char exe[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = readlink((proc_dir + "/exe").c_str(), exe, sizeof(exe) - 1);
  if (n <= 0) return {};
  return BundlePathOfExecutable(std::string(exe, static_cast<size_t>(n)));
}

std::string IdentifierOfBundle(const std::string& bundle) {
  auto values = ReadInfoPlistStrings(bundle);
  auto id = values.find("CFBundleIdentifier");
  return id == values.end() ? std::string() : id->second;
}

}  // namespace

std::vector<RunningApplication> RunningApplications() {
  std::vector<RunningApplication> found;
  std::unique_ptr<DIR, DirClose> proc(opendir("/proc"));
  if (!proc) return found;
  std::map<std::string, std::string> identifiers;  // by bundle folder, read once per scan
  while (dirent* entry = readdir(proc.get())) {
    if (!AllDigits(entry->d_name)) continue;
    std::string bundle = BundleOfProcess(std::string("/proc/") + entry->d_name);
    if (bundle.empty()) continue;
    auto it = identifiers.find(bundle);
    // An empty identifier is stored too, so five processes of a nameless bundle still cost one
    // plist read.
    if (it == identifiers.end()) it = identifiers.emplace(bundle, IdentifierOfBundle(bundle)).first;
    if (it->second.empty()) continue;
    found.push_back(RunningApplication{static_cast<pid_t>(std::stol(entry->d_name)), it->second, bundle});
  }
  return found;
}

std::string BundleIdentifierOfProcess(pid_t pid) {
  if (pid <= 0) return {};
  std::string bundle = BundleOfProcess("/proc/" + std::to_string(pid));
  return bundle.empty() ? std::string() : IdentifierOfBundle(bundle);
}

}  // namespace orbion_platform
