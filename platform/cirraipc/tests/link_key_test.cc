// The link's key: a server hears only peers that present it and a client
// only servers that answer with it; failed attempts are made again; silent
// connections cannot shut a genuine client out; entries of killed servers
// go at the next start.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame_codec.h"
#include "link_fixture.h"
#include "link_recorder.h"
#include "registry.h"
#include "test_support/forked_child.h"
#include "test_support/waiters.h"

namespace cirraipc_test {
namespace {

using orbion_platform::ScopedFd;
using orbion_platform::cirraipc::Client;
using orbion_platform::cirraipc::Server;
using orbion_platform::cirraipc::internal::EncodePacket;
using orbion_platform::cirraipc::internal::kKeyHalfBytes;
using orbion_platform::cirraipc::internal::NewLinkKey;
using orbion_platform::cirraipc::internal::RegistryEntry;
using orbion_platform::cirraipc::internal::WriteRegistryEntry;
using orbion_platform::plist::Value;

using LinkKey = LinkTest;

std::string PacketOf(const Value& payload, std::uint32_t cmd) {
  std::string error;
  auto packet = EncodePacket(payload, cmd, orbion_platform::cirraipc::kMaxBodyBytes, &error);
  EXPECT_TRUE(packet) << error;
  return packet.value_or("");
}

// True when the peer closed `fd` (after any keep-alives, which only an open
// connection gets).
bool ClosedByPeer(int fd) {
  for (;;) {
    std::string byte = ReadExactly(fd, 1);
    if (byte.empty()) return true;
    if (byte[0] != '\0') return false;
  }
}

// A socket on 127.0.0.1 that is bound but does not listen yet: connects to
// its port are refused until it does.
ScopedFd BoundSocket(int* port) {
  ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return {};
  *port = ntohs(a.sin_port);
  return fd;
}

ScopedFd AcceptWithin(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) return {};
  return ScopedFd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

TEST_F(LinkKey, OnlyAPeerThatPresentsTheKeyIsHeard) {
  RecordedServer served("cirraipc601");
  auto& [host, recorder, log, server] = served;
  ASSERT_TRUE(server.start());
  const RegistryEntry entry = EntryOf("cirraipc601");
  std::string wrong = entry.key.substr(0, kKeyHalfBytes);
  wrong[7] = static_cast<char>(wrong[7] ^ 1);
  struct Refused {
    const char* name;
    std::string bytes;  // written, then the writing side is shut
    const char* logged;
  };
  const Refused refused[] = {
      {"a key off by one bit", wrong, "wrong key"},
      {"the server's half", entry.key.substr(kKeyHalfBytes), "wrong key"},
      {"a frame instead of a key", PacketOf(Value(Value::Dictionary{{"pid", 1}}), 1), "wrong key"},
      {"part of the key, then the end", entry.key.substr(0, kKeyHalfBytes - 1), "closed before giving its key"},
      {"nothing at all", "", "closed before giving its key"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    ScopedFd fd = RawConnect(server.port());
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(WriteAll(fd.get(), c.bytes));
    shutdown(fd.get(), SHUT_WR);
    EXPECT_TRUE(ClosedByPeer(fd.get())) << "nothing but the close comes back";
    EXPECT_TRUE(test_support::AwaitCondition([&, &log = log] { return log.Contains(c.logged); }));
  }
  EXPECT_EQ(recorder.Count("connected"), 0u);

  // With the key: the answer, then the link's wire as it always was.
  ScopedFd fd = GreetedConnect("cirraipc601");
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(WriteAll(fd.get(), PacketOf(Value(Value::Dictionary{{"pid", 4242}}), 1)));
  auto hello = recorder.WaitFor("data");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->cmd, 1u);
  EXPECT_EQ(hello->payload, Value(Value::Dictionary{{"pid", 4242}}));
  EXPECT_EQ(recorder.Count("connected"), 1u);
  const std::string expected = PacketOf(Value(Value::Dictionary{{"play", true}}), 11);
  server.sendData(Value(Value::Dictionary{{"play", true}}), 11, hello->peer);
  std::string got;
  while (got.size() < expected.size()) {
    std::string piece = ReadExactly(fd.get(), 4);
    ASSERT_EQ(piece.size(), 4u);
    if (got.empty() && piece == std::string(4, '\0')) continue;  // a keep-alive
    got += piece;
    if (got.size() == 4) got += ReadExactly(fd.get(), expected.size() - 4);
  }
  EXPECT_EQ(got, expected);
}

// The entry names a port that refuses connections at first; the client
// tries again until it answers, and a server that cannot answer with the
// key is not taken for the real one.
TEST_F(LinkKey, FailedAttemptsAreMadeAgainUntilTheServerAnswersWithTheKey) {
  HostThread host;
  Recorder recorder;
  LogLines log;
  Client client("cirraipc602", host.deliver());
  client.setDelegate(&recorder);
  client.setLogSink(log.sink());
  ASSERT_TRUE(client.start());  // makes the folder
  int port = 0;
  ScopedFd listener = BoundSocket(&port);
  ASSERT_TRUE(listener.valid());
  const std::string key = NewLinkKey();
  std::string error;
  ScopedFd entry = WriteRegistryEntry(Folder(), "cirraipc602", RegistryEntry{port, key}, &error);
  ASSERT_TRUE(entry.valid()) << error;

  ASSERT_TRUE(test_support::AwaitCondition([&] { return log.Contains("Connection refused"); }));
  ASSERT_EQ(listen(listener.get(), 4), 0);

  // First an answer without the key: refused by the client.
  {
    ScopedFd impostor = AcceptWithin(listener.get());
    ASSERT_TRUE(impostor.valid());
    EXPECT_EQ(ReadExactly(impostor.get(), kKeyHalfBytes), key.substr(0, kKeyHalfBytes));
    ASSERT_TRUE(WriteAll(impostor.get(), std::string(kKeyHalfBytes, 'x')));
    EXPECT_TRUE(ClosedByPeer(impostor.get()));
    EXPECT_TRUE(test_support::AwaitCondition([&] { return log.Contains("wrong key"); }));
  }
  EXPECT_EQ(recorder.Count("connected"), 0u);

  // Then the real answer: the link is made, and it carries the wire.
  ScopedFd served = AcceptWithin(listener.get());
  ASSERT_TRUE(served.valid());
  EXPECT_EQ(ReadExactly(served.get(), kKeyHalfBytes), key.substr(0, kKeyHalfBytes));
  ASSERT_TRUE(WriteAll(served.get(), key.substr(kKeyHalfBytes)));
  auto connected = recorder.WaitFor("connected");
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->peer, "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(WriteAll(served.get(), PacketOf(Value(Value::Dictionary{{"play", true}}), 11)));
  auto play = recorder.WaitFor("data");
  ASSERT_TRUE(play);
  EXPECT_EQ(play->cmd, 11u);
  EXPECT_EQ(play->payload, Value(Value::Dictionary{{"play", true}}));
}

// Others may open connections and say nothing: the server takes them off
// its backlog at once and lets only so many wait, so a genuine client still
// gets through.
TEST_F(LinkKey, SilentConnectionsCannotShutOutAGenuineClient) {
  RecordedServer served("cirraipc603");
  auto& [server_host, at_server, log, server] = served;
  ASSERT_TRUE(server.start());
  std::vector<ScopedFd> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(RawConnect(server.port()));
    ASSERT_TRUE(silent.back().valid()) << i;
  }
  ASSERT_TRUE(test_support::AwaitCondition([&log = log] { return log.Contains("pushed out"); }));
  HostThread host;
  Recorder recorder;
  Client client("cirraipc603", host.deliver());
  client.setDelegate(&recorder);
  ASSERT_TRUE(client.start());
  auto connected = recorder.WaitFor("connected");
  ASSERT_TRUE(connected);
  client.sendData(Value(Value::Dictionary{{"pid", 4242}}), 1, connected->peer);
  auto hello = at_server.WaitFor("data");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->cmd, 1u);
  EXPECT_EQ(at_server.Count("connected"), 1u);
}

int ServeUntilKilled() {
  Server server("cirraipc" + std::to_string(getpid()), [](std::function<void()> call) { call(); });
  if (!server.start()) return 3;
  for (;;) pause();
}

// A plug-in program ended by SIGTERM or SIGKILL never stops its server: its
// entry stays behind until the next server start in the folder removes it.
TEST_F(LinkKey, EntriesOfKilledServersGoAtTheNextStart) {
  // Every server start removes what it finds left behind: the servers are
  // all up before any is killed.
  test_support::ForkedChild living(ServeUntilKilled);
  test_support::ForkedChild terminated(ServeUntilKilled);
  test_support::ForkedChild killed(ServeUntilKilled);
  auto entry_of = [&](const test_support::ForkedChild& child) {
    return Folder() + "/cirraipc" + std::to_string(child.pid());
  };
  for (const auto* child : {&living, &terminated, &killed}) {
    ASSERT_TRUE(test_support::AwaitCondition([&] { return access(entry_of(*child).c_str(), F_OK) == 0; }));
  }
  terminated.Kill(SIGTERM);
  killed.Kill(SIGKILL);
  terminated.Wait();
  killed.Wait();
  const std::vector<std::string> left = {entry_of(terminated), entry_of(killed)};
  for (const std::string& entry : left) ASSERT_EQ(access(entry.c_str(), F_OK), 0) << "left behind: " << entry;
  const std::string lives = entry_of(living);

  // Named after this process, which lives: a name such as "cirraipc604"
  // could be a killed child's own entry, replaced rather than removed.
  const std::string own = "cirraipc" + std::to_string(getpid());
  RecordedServer served(own);
  auto& [host, recorder, log, server] = served;
  ASSERT_TRUE(server.start());
  for (const std::string& entry : left) {
    EXPECT_NE(access(entry.c_str(), F_OK), 0) << entry;
    EXPECT_TRUE(log.Contains("removed " + entry.substr(entry.rfind('/') + 1))) << entry;
  }
  EXPECT_EQ(access(lives.c_str(), F_OK), 0) << "a living server's entry stays";
  EXPECT_EQ(access((Folder() + "/" + own).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace cirraipc_test
