#pragma once

// Every link test gets a registry folder of its own (a private
// XDG_RUNTIME_DIR), so tests running side by side never meet; and raw
// sockets that speak the link's wire, with or without its key.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "registry.h"
#include "scoped_fd.h"
#include "test_support/temp_dir.h"

namespace cirraipc_test {

// A plain socket connected to 127.0.0.1:port, for writing raw bytes.
inline orbion_platform::ScopedFd RawConnect(int port) {
  orbion_platform::ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

inline bool WriteAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// How long a wait for the end of a flood may take: the link may pace what
// a peer's packets cost, so how long they take follows the machine's
// speed. No deadline of its own: the test's timeout is the limit.
constexpr std::chrono::hours kFloodsEnd{1};

// Reads exactly `count` bytes of a socket or pipe (waiting at most
// `patience` for each piece); fewer when the stream ends or fails first.
inline std::string ReadExactly(int fd, std::size_t count,
                               std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(patience.count())) != 1) break;
    char buffer[256];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  const std::string& runtime() const { return runtime_.path(); }
  std::string Folder() const { return runtime_.path() + "/cirraipc"; }

  // The entry of the server offering `protocol_id`.
  orbion_platform::cirraipc::internal::RegistryEntry EntryOf(const std::string& protocol_id) const {
    std::string error;
    auto entry = orbion_platform::cirraipc::internal::ReadRegistryEntry(Folder(), protocol_id, &error);
    EXPECT_TRUE(entry) << error;
    return entry.value_or(orbion_platform::cirraipc::internal::RegistryEntry{});
  }

  // A raw socket that presented the key of the server offering
  // `protocol_id` and read its answer: what follows is the link's wire.
  orbion_platform::ScopedFd GreetedConnect(const std::string& protocol_id) const {
    using orbion_platform::cirraipc::internal::kKeyHalfBytes;
    auto entry = EntryOf(protocol_id);
    orbion_platform::ScopedFd fd = RawConnect(entry.port);
    if (!fd.valid() || !WriteAll(fd.get(), entry.key.substr(0, kKeyHalfBytes))) return {};
    std::string answer = ReadExactly(fd.get(), kKeyHalfBytes);
    EXPECT_EQ(answer, entry.key.substr(kKeyHalfBytes)) << "the server's half of the key";
    return answer == entry.key.substr(kKeyHalfBytes) ? std::move(fd) : orbion_platform::ScopedFd();
  }

 private:
  test_support::TempDir runtime_{"cirraipc-run"};
};

}  // namespace cirraipc_test
