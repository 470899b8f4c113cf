#include "loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "peer_owner.h"

namespace orbion_platform::cirraipc::internal {
namespace {

constexpr int kConnectTimeoutMs = 5000;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

std::string AddressText(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

ScopedFd ListenLoopback(int* port, std::string* error) {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), 16) != 0 || getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (error) *error = ErrnoText("cannot listen on 127.0.0.1");
    return {};
  }
  *port = ntohs(address.sin_port);
  return fd;
}

ScopedFd ConnectLoopback(int port, std::string* error) {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    if (error) *error = ErrnoText("socket");
    return {};
  }
  sockaddr_in address = Loopback(port);
  std::string target = AddressText(address);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno != EINPROGRESS) {
    if (error) *error = ErrnoText("cannot connect to " + target);
    return {};
  }
  pollfd waiting{fd.get(), POLLOUT, 0};
  int ready;
  do {
    ready = poll(&waiting, 1, kConnectTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  int result = 0;
  socklen_t length = sizeof result;
  if (ready <= 0) {
    if (error) *error = "cannot connect to " + target + ": no answer";
    return {};
  }
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &result, &length) != 0 || result != 0) {
    errno = result;
    if (error) *error = ErrnoText("cannot connect to " + target);
    return {};
  }
  return fd;
}

bool PeerIsOurs(int fd, std::string* error) {
  auto owner = PeerOwner(fd);
  if (!owner) {
    if (error) *error = "the peer's owner cannot be found";
    return false;
  }
  if (*owner != geteuid()) {
    if (error) *error = "the peer belongs to user " + std::to_string(*owner);
    return false;
  }
  return true;
}

}  // namespace orbion_platform::cirraipc::internal
