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

// A non-blocking socket connecting to 127.0.0.1:port; *in_progress tells
// whether the connect is still under way (writable once it ends). Invalid
// (reason in *error) when the connect failed at once.
ScopedFd StartConnectLoopback(int port, bool* in_progress, std::string* error);

}  // namespace orbion_platform::cirraipc::internal
