#pragma once

// Who owns the other end of a loopback TCP connection. The kernel lists
// every IPv4 TCP socket of this network namespace with its owner's uid in
// /proc/net/tcp; the peer's socket is the one whose local address is our
// remote address and whose remote address is our local one.

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace orbion_platform::cirraipc::internal {

// The uid of the socket with these local and remote addresses in a
// /proc/net/tcp listing.
std::optional<uid_t> FindTcpOwner(std::string_view listing, const sockaddr_in& local, const sockaddr_in& remote);

// The uid owning the peer socket of the connected socket `fd`.
std::optional<uid_t> PeerOwner(int fd);

}  // namespace orbion_platform::cirraipc::internal
