#pragma once

// Loopback TCP sockets of the link (IPv4, 127.0.0.1 only).

#include <netinet/in.h>

#include <string>

#include "scoped_fd.h"

namespace orbion_platform::cirraipc::internal {

// "127.0.0.1:<port>"
std::string AddressText(const sockaddr_in& address);

// A listening socket on 127.0.0.1 at a port of the system's choice
// (non-blocking); *port receives it. Invalid (reason in *error) on failure.
ScopedFd ListenLoopback(int* port, std::string* error);

// A socket connected to 127.0.0.1:port, waiting at most a few seconds.
ScopedFd ConnectLoopback(int port, std::string* error);

// True when the peer of `fd` belongs to this user; the reason in *error
// otherwise.
bool PeerIsOurs(int fd, std::string* error);

}  // namespace orbion_platform::cirraipc::internal
