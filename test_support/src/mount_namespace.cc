/*
 * Runs a test body in a child process with mounts of its own, and gives it the means to mount a
 * small tmpfs and fill it up. The child goes through EnterMountNamespace before the body, so what
 * the body mounts does not reach the rest of the machine. MountTmpfs and FillFileSystem turn
 * errors into test failures and return false.
 */
#include "test_support/mount_namespace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/namespace_child.h"

namespace test_support {
namespace {

// There is no O_CREAT, as the targets in /proc exist already. The text must go out in one write:
// the kernel does not take an id map in pieces.
bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// The namespaces; false (reason on stderr) when they cannot be made.
bool EnterMountNamespace() {
  // Read before unshare: in a new user namespace without a map, getuid and getgid return the
  // overflow ids.
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWNS) != 0) {
    const int as_root = errno;
    // Without root: a user namespace of our own first, where we are root.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      std::fprintf(stderr, "unshare(CLONE_NEWNS): %s; unshare(CLONE_NEWUSER | CLONE_NEWNS): %s\n",
                   std::strerror(as_root), std::strerror(errno));
      return false;
    }
    // The order matters: without privileges, gid_map can be written only after setgroups is
    // denied. The map "0 1000 1" makes the outer uid 1000 root inside, for a range of one id.
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      std::fprintf(stderr, "mapping the user namespace's ids: %s\n", std::strerror(errno));
      return false;
    }
  }
  // Mounts made here stay here.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "making the mounts private: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

void RunInMountNamespace(const std::function<void()>& body, std::chrono::seconds deadline) {
  RunInNamespaceChild("mount namespace",
                      "could not make a mount namespace (neither as root nor in a user namespace of our own)",
                      EnterMountNamespace, body, deadline);
}

bool MountTmpfs(const std::string& folder, size_t bytes) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    ADD_FAILURE() << "mounting a tmpfs over " << folder << ": " << std::strerror(errno);
    return false;
  }
  return true;
}

bool FillFileSystem(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "creating " << path << ": " << std::strerror(errno);
    return false;
  }
  // Whole blocks fill the space quickly. A short write does not end the loop; the next write then
  // fails and gives the reason.
  const std::vector<char> block(4096, 'f');
  int error = 0;
  for (;;) {
    ssize_t n = write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
  }
  // The last partial block's bytes too.
  while (error == ENOSPC) {
    // Single bytes go in until one fails too, which sets error to ENOSPC again, the one ending
    // that counts as full.
    ssize_t n = write(fd, block.data(), 1);
    if (n == 1) continue;
    error = n < 0 ? errno : 0;
    break;
  }
  // The file stays in place, since removing it would free the space again.
  close(fd);
  if (error != ENOSPC) {
    ADD_FAILURE() << "filling " << folder << " ended with: " << std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace test_support
