/*
 * Runs a test body in a child process with a network of its own, and shapes that network through
 * the ip command. EnterNamespace leaves the child with just the loopback link up, and the body
 * adds links, addresses and routes. The helpers act on the namespace of the process that calls
 * them, so call them from inside the body, or they change the machine's own network.
 */
#include "test_support/net_namespace.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support/namespace_child.h"

extern char** environ;

namespace test_support {
namespace {

bool RunIp(const std::vector<std::string>& args) {
  std::vector<std::string> all{"ip"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must stay unchanged until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Ip(const std::vector<std::string>& args) {
  if (RunIp(args)) return true;
  std::string command = "ip";
  for (const auto& a : args) command += " " + a;
  ADD_FAILURE() << "failed: " << command;
  return false;
}

// The namespace itself; false (reason on stderr) when it cannot be made.
bool EnterNamespace() {
  // A sysfs mount shows the network namespace it was mounted from, so /sys must be mounted anew
  // for the new links to appear there, and that takes a mount namespace too.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    std::fprintf(stderr, "unshare(CLONE_NEWNET | CLONE_NEWNS): %s\n", std::strerror(errno));
    return false;
  }
  // Mounts made here stay here.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    std::fprintf(stderr, "mounting a private /sys: %s\n", std::strerror(errno));
    return false;
  }
  // RunIp and not Ip: the child's failure reporters are not in place yet, so the parent hears of
  // this through the false result.
  return RunIp({"link", "set", "lo", "up"});
}

}  // namespace

void RunInNetNamespace(const std::function<void()>& body, std::chrono::seconds deadline) {
  RunInNamespaceChild("network namespace", "could not make a network namespace (root is needed)", EnterNamespace, body,
                      deadline);
}

bool AddVethPair(const std::string& name, const std::string& peer) {
  // A new link starts out down, and a veth end carries traffic only when both ends are up.
  return Ip({"link", "add", name, "type", "veth", "peer", "name", peer}) && SetLinkUp(name, true) &&
         SetLinkUp(peer, true);
}

bool SetLinkUp(const std::string& name, bool up) { return Ip({"link", "set", name, up ? "up" : "down"}); }

bool AddAddress(const std::string& link, const std::string& address_with_prefix) {
  return Ip({"address", "add", address_with_prefix, "dev", link});
}

// The kernel must be able to reach the gateway through the link, so raise the link and add an
// address whose prefix covers the gateway first.
bool AddDefaultRoute(const std::string& gateway, const std::string& link) {
  return Ip({"route", "add", "default", "via", gateway, "dev", link});
}

bool RemoveDefaultRoute() { return Ip({"route", "del", "default"}); }

}  // namespace test_support
