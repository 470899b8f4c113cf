/*
 * Finds the uid at the far end of a loopback connection by searching the kernel's socket table as
 * text. PeerOwner collects both addresses of the descriptor and the table, and FindTcpOwner
 * compares them with the columns of one row after another; a table that cannot be read or holds no
 * match gives nullopt.
 */
#include "peer_owner.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace orbion_platform::cirraipc::internal {
namespace {

// The listing writes an address as the 32-bit word in memory order and the
// port in host order, both in hex: "0100007F:1F90".
std::string Key(const sockaddr_in& address) {
  // Eight digits, a colon, four digits and the terminator take 14 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(address.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(address.sin_port)));
  return text;
}

}  // namespace

std::optional<uid_t> FindTcpOwner(std::string_view listing, const sockaddr_in& local, const sockaddr_in& remote) {
  std::string want_local = Key(local);
  std::string want_remote = Key(remote);
  std::istringstream lines{std::string(listing)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits;
    long long uid = -1;
    // The heading row drops out here, as its eighth word is no number.
    if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local_text == want_local && remote_text == want_remote && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> PeerOwner(int fd) {
  sockaddr_in mine{}, theirs{};
  socklen_t length = sizeof mine;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0 || mine.sin_family != AF_INET)
    return std::nullopt;
  // getsockname stored its result size in `length`, so it is set again.
  length = sizeof theirs;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return std::nullopt;
  std::ifstream file("/proc/net/tcp");
  std::stringstream listing;
  listing << file.rdbuf();
  return FindTcpOwner(listing.str(), theirs, mine);
}

}  // namespace orbion_platform::cirraipc::internal
