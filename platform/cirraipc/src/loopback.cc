/*
 * Opens the two ends of a TCP link confined to the machine: a non-blocking listener on a port the
 * kernel picks, and a connect that is started without waiting for its outcome. Both take their
 * address from one helper, and on failure return an empty ScopedFd with the reason taken from
 * errno.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>

#include <cstring>

namespace orbion_platform::cirraipc::internal {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// `port` has to lie in 0..65535, since the cast keeps 16 bits: 65536 would turn into 0.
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
  // Port 0 lets the kernel pick a free one; getsockname below then overwrites this same struct
  // with the real number, in network order.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // The longest backlog the system allows: connections are taken off it at
  // once and wait for their key elsewhere, so others filling it cannot
  // easily make a genuine connect fail.
  if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), SOMAXCONN) != 0 || getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (error) *error = ErrnoText("cannot listen on 127.0.0.1");
    return {};
  }
  *port = ntohs(address.sin_port);
  return fd;
}

ScopedFd StartConnectLoopback(int port, bool* in_progress, std::string* error) {
  *in_progress = false;
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    if (error) *error = ErrnoText("socket");
    return {};
  }
  sockaddr_in address = Loopback(port);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  // For a non-blocking socket EINPROGRESS is an ordinary answer, not a failure.
  if (errno != EINPROGRESS) {
    if (error) *error = ErrnoText("cannot connect to " + AddressText(address));
    return {};
  }
  *in_progress = true;
  return fd;
}

}  // namespace orbion_platform::cirraipc::internal
