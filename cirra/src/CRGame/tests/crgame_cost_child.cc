// crgame_cost_child: the game program as the plug-in program's launcher
// starts it, for the cost measurements (link_cost.h). Takes "-ppid N",
// connects to "cirraipc<N>" with the key of its registry entry, says hello
// with its own pid, then hands the connection to the measuring process
// over the Unix socket named by $CRGAME_COST_HANDOFF, and waits until that
// process closes the socket (or a signal ends it). Exit status 0 once
// handed over, 1 otherwise.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cirraipc.h"
#include "descriptor_handoff.h"
#include "frame_codec.h"
#include "registry.h"
#include "scoped_fd.h"

namespace {

using orbion_platform::ScopedFd;
namespace ipc = orbion_platform::cirraipc::internal;

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// The launcher's link, greeted: the key's first half said, its second
// half heard. Invalid when the entry or the server is not there.
ScopedFd Greeted(const std::string& id) {
  std::string error;
  const std::string folder = orbion_platform::cirraipc::RegistryFolder(&error);
  const auto entry = ipc::ReadRegistryEntry(folder, id, &error);
  if (!entry) return {};
  ScopedFd link(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(entry->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!link.valid() || ::connect(link.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  if (!WriteAll(link.get(), entry->key.substr(0, ipc::kKeyHalfBytes))) return {};
  std::string heard;
  while (heard.size() < ipc::kKeyHalfBytes) {
    char buffer[ipc::kKeyHalfBytes];
    ssize_t n = ::recv(link.get(), buffer, ipc::kKeyHalfBytes - heard.size(), 0);
    if (n <= 0) return {};
    heard.append(buffer, static_cast<std::size_t>(n));
  }
  if (heard != entry->key.substr(ipc::kKeyHalfBytes)) return {};
  return link;
}

bool HandOver(int link, const char* path) {
  ScopedFd to(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!to.valid() || std::strlen(path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path);
  if (::connect(to.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  if (!crgame_cost::SendDescriptor(to.get(), link)) return false;
  // Stays until the measuring process is done with the stream: the
  // launcher takes this program's end for the game's.
  char byte = 0;
  while (::read(to.get(), &byte, 1) > 0) {
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* handoff = std::getenv("CRGAME_COST_HANDOFF");
  if (argc < 3 || std::string(argv[1]) != "-ppid" || handoff == nullptr) {
    std::fprintf(stderr, "usage: CRGAME_COST_HANDOFF=<socket> crgame_cost_child -ppid <pid>\n");
    return 1;
  }
  const std::string id = std::string("cirraipc") + argv[2];
  // The launcher serves its link (its entry written) before it starts
  // the game program.
  ScopedFd link = Greeted(id);
  std::string error;
  const auto hello = ipc::EncodePacket(
      orbion_platform::plist::Value(orbion_platform::plist::Value::Dictionary{{"pid", static_cast<long long>(getpid())}}),
      1, orbion_platform::cirraipc::kMaxBodyBytes, &error);
  if (!link.valid() || !hello || !WriteAll(link.get(), *hello)) {
    std::fprintf(stderr, "crgame_cost_child: no link to %s\n", id.c_str());
    return 1;
  }
  return HandOver(link.get(), handoff) ? 0 : 1;
}
