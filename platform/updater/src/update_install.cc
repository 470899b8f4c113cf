#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bundle_info.h"
#include "update_rules.h"
#include "update_steps.h"
#include "workspace.h"

namespace orbion_platform::updater {

namespace fs = std::filesystem;

namespace {

// Runs a program with an argument vector (no shell) and waits for it; it
// starts with the default signal mask and dispositions, whatever this
// process blocks or ignores.
bool RunTool(const std::vector<std::string>& args, std::string* why, int stdin_fd = -1) {
  std::string error;
  const int status = orbion_platform::RunAndWait(args, &error, stdin_fd);
  if (status < 0) {
    *why = args[0] + ": " + error;
    return false;
  }
  if (status != 0) {
    *why = args[0] + " failed (exit status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

StepResult UnpackBundle(int archive_fd, const std::string& staging, const std::string& bundle_name,
                        const std::string& bundle_identifier) {
  StepResult result;
  if (lseek(archive_fd, 0, SEEK_SET) != 0) {
    result.message = std::string("cannot read the archive: ") + std::strerror(errno);
    return result;
  }
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (mkdir(staging.c_str(), 0700) != 0) {
    result.message = "cannot make the staging folder " + staging + ": " + std::strerror(errno);
    return result;
  }
  // The archive's signature was checked before: its names are trusted, and
  // tar still refuses members that climb out of the folder. It reads the
  // very file checked, on its standard input: whatever stands at the
  // archive's name now is never opened.
  if (!RunTool({"tar", "-x", "-z", "--no-same-owner", "-f", "-", "-C", staging}, &result.message, archive_fd)) {
    fs::remove_all(staging, ec);
    return result;
  }
  const std::string bundle = staging + "/" + bundle_name;
  struct stat st {};
  const bool is_folder = lstat(bundle.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const auto info = is_folder ? ReadInfoPlistStrings(bundle) : std::map<std::string, std::string>{};
  const auto id = info.find("CFBundleIdentifier");
  if (id == info.end() || id->second != bundle_identifier) {
    result.message = "the archive holds no bundle " + bundle_name + " of " + bundle_identifier;
    fs::remove_all(staging, ec);
    return result;
  }
  result.ok = true;
  return result;
}

StepResult CheckStagedVersion(const std::string& staging, const std::string& bundle_name,
                              const std::string& offered_version, const std::string& running_version) {
  StepResult result;
  const auto info = ReadInfoPlistStrings(staging + "/" + bundle_name);
  const auto version = info.find("CFBundleShortVersionString");
  result.message =
      StagedVersionRefusal(version == info.end() ? std::string() : version->second, offered_version, running_version);
  if (!result.message.empty()) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return result;
  }
  result.ok = true;
  return result;
}

StepResult ReplaceStagedUpdate(const std::string& incoming, const std::string& staging) {
  StepResult result;
  std::error_code ec;
  const bool exchanged = renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, staging.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged && (errno != ENOENT || rename(incoming.c_str(), staging.c_str()) != 0)) {
    result.message = "cannot stage " + incoming + ": " + std::strerror(errno);
    fs::remove_all(incoming, ec);
    return result;
  }
  // After an exchange `incoming` holds the update staged before.
  if (exchanged) fs::remove_all(incoming, ec);
  result.ok = true;
  return result;
}

StepResult SwapInStagedBundle(const std::string& bundle_path, const std::string& staging) {
  StepResult result;
  const std::string bundle = Trimmed(bundle_path);
  const std::string staged = staging + "/" + NameOf(bundle);
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    result.message = "cannot swap in " + staged + ": " + std::strerror(errno);
    return result;
  }
  // The staging folder now holds the old bundle.
  std::error_code ec;
  fs::remove_all(staging, ec);
  result.ok = true;
  return result;
}

}  // namespace orbion_platform::updater
