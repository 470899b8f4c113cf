#include "test_support/dns_blackhole.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "test_support/temp_dir.h"

namespace test_support {
namespace {

// Exit codes of the child besides the body's 0 (passed) and 1 (failed).
constexpr int kChildSetupFailed = 3;
constexpr int kChildNoNamespaces = 4;

// The longest wait glibc's resolver accepts: 30 s a try, 5 tries.
constexpr char kResolverOptions[] = "timeout:30 attempts:5";

struct BlackholeFiles {
  TempDir dir{"orbion-dns-blackhole"};
  std::string resolv_conf = dir.File("resolv.conf");
  std::string nsswitch_conf = dir.File("nsswitch.conf");
  std::string hosts = dir.File("hosts");

  BlackholeFiles() {
    if (!WriteFile(resolv_conf, std::string("nameserver 127.0.0.1\noptions ") + kResolverOptions + "\n") ||
        !WriteFile(nsswitch_conf, "hosts: files dns\n") ||
        !WriteFile(hosts, "127.0.0.1 localhost\n::1 localhost\n")) {
      throw std::runtime_error("cannot write the blackhole's resolver files under " + dir.path());
    }
  }
};

[[noreturn]] void ChildFails(int code, const std::string& what) {
  std::fprintf(stderr, "dns blackhole: %s: %s\n", what.c_str(), std::strerror(errno));
  std::fflush(stderr);
  _exit(code);
}

void BringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ChildFails(kChildSetupFailed, "socket for the loopback link");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) ChildFails(kChildSetupFailed, "reading the loopback link's flags");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) ChildFails(kChildSetupFailed, "bringing the loopback link up");
  close(fd);
}

// Covers an /etc file with ours, in this mount namespace only. A missing
// file stays missing: glibc's defaults then hold (a missing resolv.conf
// means the server on 127.0.0.1).
void Cover(const std::string& ours, const char* target) {
  if (access(target, F_OK) != 0) return;
  if (mount(ours.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
    ChildFails(kChildSetupFailed, std::string("bind-mounting over ") + target);
  }
}

void EnterBlackhole(const BlackholeFiles& files) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    ChildFails(errno == EPERM ? kChildNoNamespaces : kChildSetupFailed, "entering new namespaces");
  }
  // Without this the bind mounts below would reach the host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ChildFails(kChildSetupFailed, "making the mounts private");
  }
  BringLoopbackUp();
  Cover(files.resolv_conf, "/etc/resolv.conf");
  Cover(files.nsswitch_conf, "/etc/nsswitch.conf");
  Cover(files.hosts, "/etc/hosts");
  // Read by the resolver as well, so its waits hold without a resolv.conf.
  setenv("RES_OPTIONS", kResolverOptions, 1);
}

[[noreturn]] void RunChild(const BlackholeFiles& files, const std::function<void(DnsBlackhole&)>& body) {
  EnterBlackhole(files);
  try {
    DnsBlackhole blackhole;
    body(blackhole);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the body threw: " << e.what();
  }
  const bool failed = ::testing::Test::HasFailure();
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads the body left behind (a lookup that was given up) end with the
  // process; nothing of the parent's is run or flushed twice.
  _exit(failed ? 1 : 0);
}

}  // namespace

DnsBlackhole::DnsBlackhole() {
  socket_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket_fd_ < 0 || bind(socket_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    const std::string reason = std::strerror(errno);
    if (socket_fd_ >= 0) close(socket_fd_);
    throw std::runtime_error("dns blackhole: cannot serve 127.0.0.1:53: " + reason);
  }
  reader_ = std::thread([this] { Loop(); });
}

DnsBlackhole::~DnsBlackhole() {
  (void)!write(stop_pipe_[1], "x", 1);
  reader_.join();
  close(socket_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

void DnsBlackhole::Loop() {
  for (;;) {
    pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    char query[512];
    if (recv(socket_fd_, query, sizeof query, 0) >= 0) queries_.Increment();
  }
}

void PrintTook(const std::string& what, std::chrono::steady_clock::duration took) {
  std::printf("[   took   ] %s: %.3f s\n", what.c_str(), std::chrono::duration<double>(took).count());
  std::fflush(stdout);
}

void RunInDnsBlackhole(const std::function<void(DnsBlackhole&)>& body, std::chrono::milliseconds deadline) {
  BlackholeFiles files;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork: " << std::strerror(errno);
  if (child == 0) RunChild(files, body);

  int status = 0;
  const bool ended = AwaitCondition([&] { return waitpid(child, &status, WNOHANG) == child; }, deadline);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the test body did not end within " << deadline.count() << " ms in the blackhole";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kChildNoNamespaces) {
    // A test that cannot make its namespace proves nothing: it fails, like
    // the other namespace fixtures, rather than passing unseen.
    FAIL() << "network and mount namespaces are refused here (they need root)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the body in the blackhole failed (wait status " << status << "; exit code " << kChildSetupFailed
      << " means its set-up failed)";
}

}  // namespace test_support
