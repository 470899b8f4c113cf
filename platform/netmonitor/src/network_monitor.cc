#include "network_monitor.h"

#include <net/if.h>
#include <net/if_arp.h>
// After net/if.h: the kernel headers then leave its names alone.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "route_table.h"
#include "scoped_fd.h"

namespace orbion_platform {
namespace {

constexpr int kDumpReplyTimeoutMs = 5000;
// A dump larger than this many replies is not trusted to end.
constexpr int kMaxDumpReplies = 100000;

ScopedFd OpenNetlink(unsigned groups) {
  ScopedFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return fd;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fd.Reset();
  return fd;
}

// Sends one dump request and feeds each reply to `parse` until it says the
// dump has ended. False on any failure.
template <typename Parse>
bool Dump(int fd, std::uint16_t type, std::uint8_t family, std::uint32_t seq, Parse parse) {
  struct {
    nlmsghdr header;
    union {
      ifinfomsg link;
      rtmsg route;
    } body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  if (type == RTM_GETLINK) {
    request.body.link.ifi_family = family;
  } else {
    request.body.route.rtm_family = family;
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  for (int replies = 0; replies < kMaxDumpReplies; ++replies) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kDumpReplyTimeoutMs) <= 0) return false;
    sockaddr_nl from{};
    socklen_t from_length = sizeof(from);
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || static_cast<size_t>(n) > buffer.size()) return false;
    if (from.nl_pid != 0) continue;  // only the kernel answers a dump
    bool failed = false;
    if (!parse(std::string_view(buffer.data(), static_cast<size_t>(n)), &failed)) return !failed;
  }
  return false;
}

netpath::InterfaceFacts FactsOf(const netpath::Link& link) {
  netpath::InterfaceFacts facts;
  facts.loopback = (link.flags & IFF_LOOPBACK) != 0;
  facts.arp_type = link.arp_type;
  // Names come from the kernel, but stay inside /sys/class/net regardless.
  if (link.name.empty() || link.name.find('/') != std::string::npos || link.name == "." || link.name == "..") {
    return facts;
  }
  const std::string folder = "/sys/class/net/" + link.name;
  facts.wireless = access((folder + "/wireless").c_str(), F_OK) == 0 || access((folder + "/phy80211").c_str(), F_OK) == 0;
  std::ifstream uevent(folder + "/uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    if (line.rfind("DEVTYPE=", 0) == 0) facts.devtype = line.substr(8);
  }
  return facts;
}

// The path as the kernel's tables show it now; nullopt when they could not
// be read.
std::optional<NetworkPath> ReadPath() {
  ScopedFd fd = OpenNetlink(0);
  if (!fd.valid()) return std::nullopt;
  std::vector<netpath::Link> links;
  std::vector<netpath::Route> routes;
  bool ok = Dump(fd.get(), RTM_GETLINK, AF_UNSPEC, 1,
                 [&links](std::string_view b, bool* failed) { return netpath::ParseLinks(b, &links, failed); }) &&
            Dump(fd.get(), RTM_GETROUTE, AF_UNSPEC, 2,
                 [&routes](std::string_view b, bool* failed) { return netpath::ParseRoutes(b, &routes, failed); });
  if (!ok) return std::nullopt;
  const netpath::Route* route = netpath::ChooseDefaultRoute(links, routes);
  if (route == nullptr) return NetworkPath{};
  for (const netpath::Link& link : links) {
    if (link.index == route->oif) return NetworkPath{true, netpath::ClassifyInterface(FactsOf(link)), link.name};
  }
  return NetworkPath{};
}

}  // namespace

struct NetworkMonitor::Run {
  ScopedFd events;  // subscribed to link, address and route changes
  ScopedFd wake;    // eventfd: Stop wakes the thread through it
  std::atomic<bool> stop{false};
};

NetworkMonitor::NetworkMonitor(Callback on_change, std::string thread_name)
    : on_change_(std::move(on_change)), thread_name_(std::move(thread_name)) {}

NetworkMonitor::~NetworkMonitor() { Stop(); }

bool NetworkMonitor::Start(std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A thread asked to stop from its own callback is joined before a new one
  // starts.
  while (thread_.joinable()) {
    if (!run_->stop) return true;
    std::thread old = std::move(thread_);
    lock.unlock();
    old.join();
    lock.lock();
  }
  auto run = std::make_shared<Run>();
  run->events = OpenNetlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                            RTMGRP_IPV6_ROUTE);
  run->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!run->events.valid() || !run->wake.valid()) {
    if (error != nullptr) *error = std::string("cannot open the route netlink socket: ") + std::strerror(errno);
    return false;
  }
  // Room for bursts of changes; an overflow only costs a full re-read.
  int buffer_bytes = 1 << 20;
  setsockopt(run->events.get(), SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof(buffer_bytes));
  run_ = run;
  delivered_ = false;
  current_ = NetworkPath{};
  thread_ = std::thread([this, run] { Loop(run); });
  return true;
}

void NetworkMonitor::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) return;
  run_->stop = true;
  uint64_t one = 1;
  ssize_t ignored = write(run_->wake.get(), &one, sizeof(one));
  (void)ignored;
  if (thread_.get_id() == std::this_thread::get_id()) return;
  std::thread old = std::move(thread_);
  lock.unlock();
  old.join();
}

NetworkPath NetworkMonitor::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void NetworkMonitor::Deliver(const std::shared_ptr<Run>& run, const NetworkPath& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (run != run_ || (delivered_ && path == current_)) return;
    delivered_ = true;
    current_ = path;
  }
  if (!run->stop && on_change_) on_change_(path);
}

void NetworkMonitor::Loop(const std::shared_ptr<Run>& run) {
  if (!thread_name_.empty()) pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  // Subscribed before the first read: no change falls between the two.
  if (auto path = ReadPath()) Deliver(run, *path);
  std::vector<char> buffer(64 * 1024);
  while (!run->stop) {
    pollfd fds[2] = {{run->events.get(), POLLIN, 0}, {run->wake.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (run->stop) return;
    if (fds[0].revents == 0) continue;
    // Only that something changed matters: drain, then read the tables.
    for (int reads = 0; reads < kMaxDumpReplies; ++reads) {
      ssize_t n = recv(run->events.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && errno != EINTR && errno != ENOBUFS) break;
    }
    if (auto path = ReadPath()) Deliver(run, *path);
  }
}

}  // namespace orbion_platform
