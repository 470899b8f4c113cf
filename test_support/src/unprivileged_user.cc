#include "test_support/unprivileged_user.h"

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "test_support/namespace_child.h"

namespace test_support {
namespace {

constexpr uid_t kNobody = 65534;

// Gives the test's $HOME to the user, runs `as_root` (when given) and
// becomes that user; false (reason on stderr) when the rights cannot be
// dropped.
bool DropRights(const std::function<void()>& as_root) {
  if (geteuid() != 0) {
    if (as_root) as_root();
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    std::fprintf(stderr, "no $HOME to give to the unprivileged user\n");
    return false;
  }
  std::error_code ec;
  if (lchown(home, kNobody, kNobody) != 0) {
    std::fprintf(stderr, "chown %s: %s\n", home, std::strerror(errno));
    return false;
  }
  for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (lchown(it->path().c_str(), kNobody, kNobody) != 0) {
      std::fprintf(stderr, "chown %s: %s\n", it->path().c_str(), std::strerror(errno));
      return false;
    }
  }
  if (as_root) as_root();
  if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0) {
    std::fprintf(stderr, "dropping to user %u: %s\n", kNobody, std::strerror(errno));
    return false;
  }
  // Changed credentials make a process undumpable; the sanitizers' helpers
  // still need to attach to it.
  prctl(PR_SET_DUMPABLE, 1);
  return true;
}

}  // namespace

uid_t UnprivilegedUid() { return geteuid() == 0 ? kNobody : geteuid(); }

void RunAsUnprivilegedUser(const std::function<void()>& body, std::chrono::seconds deadline) {
  RunAsUnprivilegedUserAfter(nullptr, body, deadline);
}

void RunAsUnprivilegedUserAfter(const std::function<void()>& as_root, const std::function<void()>& body,
                                std::chrono::seconds deadline) {
  RunInNamespaceChild(
      "unprivileged user", "could not drop to an unprivileged user", [&as_root] { return DropRights(as_root); }, body,
      deadline);
}

}  // namespace test_support
