// Both roles over real loopback connections, in one process and across
// two.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "link_fixture.h"
#include "link_recorder.h"
#include "test_support/forked_child.h"
#include "test_support/waiters.h"

namespace cirraipc_test {
namespace {

using orbion_platform::cirraipc::Client;
using orbion_platform::cirraipc::SendError;
using orbion_platform::cirraipc::Server;
using orbion_platform::cirraipc::ServerDelegate;
using orbion_platform::plist::Date;
using orbion_platform::plist::Value;

const Deliver kInline = [](std::function<void()> call) { call(); };

// Sends every message back with its command + 1000 (no payload -> "none").
class Echo : public ServerDelegate {
 public:
  Server* server = nullptr;
  void clientConnected(const std::string&) override {}
  void clientDisconnected(const std::string&, const std::string&) override {}
  void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) override {
    server->sendData(payload.value_or(Value("none")), cmd + 1000, id);
  }
};

// A child process serving `protocol` with an echo until it is killed.
int ServeEcho(const std::string& protocol) {
  Echo echo;
  Server server(protocol, kInline);
  echo.server = &server;
  server.setDelegate(&echo);
  if (!server.start()) return 3;
  for (;;) pause();
}

std::string IdOf(const Server& server) { return "127.0.0.1:" + std::to_string(server.port()); }

using LinkRoles = LinkTest;

TEST_F(LinkRoles, FindEachOtherInEitherOrderAndTalk) {
  for (bool server_first : {true, false}) {
    SCOPED_TRACE(server_first ? "server first" : "client first");
    HostThread host;
    Recorder at_server, at_client;
    // Process ids reach 7 digits: the identifier has no length limit.
    Server server("cirraipc4194304", host.deliver());
    Client client("cirraipc4194304", host.deliver());
    server.setDelegate(&at_server);
    client.setDelegate(&at_client);
    if (server_first) {
      ASSERT_TRUE(server.start());
    }
    ASSERT_TRUE(client.start());
    if (!server_first) {
      ASSERT_TRUE(server.start());
    }

    auto connected = at_client.WaitFor("connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->peer, IdOf(server));
    EXPECT_EQ(client.connectedServers(), std::vector<std::string>{IdOf(server)});
    client.sendData(Value(Value::Dictionary{{"pid", 4242}}), 1, connected->peer);
    auto hello = at_server.WaitFor("data");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->cmd, 1u);
    EXPECT_EQ(hello->payload, Value(Value::Dictionary{{"pid", 4242}}));
    ASSERT_TRUE(at_server.WaitFor("connected"));
    EXPECT_EQ(at_server.Events().front().peer, hello->peer);

    server.sendData(Value(Value::Dictionary{{"play", true}}), 11, hello->peer);
    auto play = at_client.WaitFor("data");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->cmd, 11u);
    EXPECT_EQ(play->payload, Value(Value::Dictionary{{"play", true}}));
    EXPECT_EQ(play->peer, IdOf(server));

    // A last message sent just before the stop still arrives; then the
    // client's end goes and the server hears of it once.
    client.sendData(Value(Value::Dictionary{{"pid", 4242}, {"reason", 0}}), 6, connected->peer);
    client.stop();
    auto last = at_server.WaitFor("data", 2);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->cmd, 6u);
    auto gone = at_server.WaitFor("disconnected");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->peer, hello->peer);
    EXPECT_TRUE(server.connectedClients().empty());
  }
}

// Messages sent for later (a host relaying a run of them) wait for one
// write: they arrive, in order, once it is asked for; a run that grows past
// 256 KiB is written as it goes, without it.
TEST_F(LinkRoles, MessagesSentForLaterGoOutTogetherWhenWritten) {
  HostThread host;
  Recorder at_server, at_client;
  Server server("cirraipc4711", host.deliver());
  Client client("cirraipc4711", host.deliver());
  server.setDelegate(&at_server);
  client.setDelegate(&at_client);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(client.start());
  auto connected = at_client.WaitFor("connected");
  ASSERT_TRUE(connected);
  client.sendData(Value(Value::Dictionary{{"pid", 4711}}), 1, connected->peer);
  auto hello = at_server.WaitFor("data");
  ASSERT_TRUE(hello);

  for (int i = 0; i < 3; ++i) server.sendDataLater(Value(i), 12, hello->peer);
  EXPECT_GT(server.waitingBytes(hello->peer), 0u) << "held for the write";
  server.writeQueued();
  ASSERT_TRUE(at_client.WaitFor("data", 3));

  const Value large(Value::DataOf(std::string(8 << 10, 'w')));
  constexpr int kLarge = 40;
  for (int i = 0; i < kLarge; ++i) server.sendDataLater(large, 13, hello->peer);
  ASSERT_TRUE(at_client.WaitFor("data", 3 + 30)) << "written past 256 KiB without being asked";
  server.writeQueued();
  ASSERT_TRUE(at_client.WaitFor("data", 3 + kLarge));
  const auto events = at_client.Events();
  std::vector<std::int64_t> small;
  for (const auto& e : events) {
    if (e.kind == "data" && e.cmd == 12) small.push_back(*e.payload->AsInteger());
  }
  EXPECT_EQ(small, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(events.back().payload, large);
  client.stop();
  server.stop();
}

TEST_F(LinkRoles, EveryValueKindCrossesProcessesUnchanged) {
  test_support::ForkedChild child([] { return ServeEcho("cirraipc501"); });
  HostThread host;
  Recorder recorder;
  Client client("cirraipc501", host.deliver());
  client.setDelegate(&recorder);
  ASSERT_TRUE(client.start());
  auto connected = recorder.WaitFor("connected");
  ASSERT_TRUE(connected);

  const std::vector<Value> values = {
      Value(Value::Dictionary{
          {"status_id", 206},
          {"context", Value::Dictionary{{"nested", Value::Array{1, "two", 3.5, false}}, {"empty", Value::Dictionary{}}}}}),
      Value(true),
      Value(false),
      Value(-7),
      Value(static_cast<long long>(INT64_MAX)),
      Value(static_cast<long long>(INT64_MIN)),
      Value(0.1),
      Value("text with ümlauts and 漢字"),
      Value(""),
      Value::DataOf(std::string("\0\x01\xff bytes", 9)),
      Value(Value::Data{}),
      Value(Value::Array{}),
      Value(Value::Array{Value::Dictionary{{"a", 1}}, Value::Array{Value::Array{}}, "same", "same"}),
      Value(Date{123456.5}),
      Value(Value::Dictionary{{"msg_info", Value::Dictionary{{"data", Value::DataOf("abc")}, {"size", 3}}}}),
  };
  for (std::size_t i = 0; i < values.size(); ++i) client.sendData(values[i], static_cast<std::uint32_t>(i), connected->peer);
  ASSERT_TRUE(recorder.WaitFor("data", values.size()));
  std::size_t i = 0;
  for (const auto& e : recorder.Events()) {
    if (e.kind != "data") continue;
    EXPECT_EQ(e.cmd, 1000 + i);
    EXPECT_EQ(e.payload, values[i]) << i;
    ++i;
  }
}

TEST_F(LinkRoles, DeadServerIsOneDisconnectThenANewServerIsFound) {
  test_support::ForkedChild child([] { return ServeEcho("cirraipc502"); });
  HostThread host;
  Recorder recorder;
  Client client("cirraipc502", host.deliver());
  client.setDelegate(&recorder);
  ASSERT_TRUE(client.start());
  auto first = recorder.WaitFor("connected");
  ASSERT_TRUE(first);

  child.Kill(SIGKILL);
  auto gone = recorder.WaitFor("disconnected");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->peer, first->peer);
  EXPECT_THROW(client.sendData(Value(true), 1, first->peer), SendError);

  // The dead server's stale entry stays until a new server replaces it.
  Server server("cirraipc502", host.deliver());
  ASSERT_TRUE(server.start());
  auto second = recorder.WaitFor("connected", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->peer, IdOf(server));
  client.sendData(Value(true), 1, second->peer);  // keeps going after a death
  ASSERT_TRUE(host.Drain());
  EXPECT_EQ(recorder.Count("disconnected"), 1u);
}

TEST_F(LinkRoles, SendRaisesWhenNoConnectionIsKnown) {
  HostThread host;
  Recorder recorder;
  Server server("cirraipc503", host.deliver());
  Client client("cirraipc503", host.deliver());
  client.setDelegate(&recorder);
  EXPECT_THROW(client.sendData(Value(true), 1, "127.0.0.1:1"), SendError) << "not started";
  EXPECT_THROW(server.sendData(Value(true), 1, "127.0.0.1:1"), SendError) << "not started";
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(client.start());
  auto connected = recorder.WaitFor("connected");
  ASSERT_TRUE(connected);
  for (const char* id : {"127.0.0.1:1", "", "server"}) {
    EXPECT_THROW(client.sendData(Value(true), 1, id), SendError) << id;
    EXPECT_THROW(server.sendData(Value(true), 1, id), SendError) << id;
  }
  // A value an archive cannot hold.
  EXPECT_THROW(client.sendData(Value(std::string("a\0b", 3)), 1, connected->peer), SendError);
  EXPECT_NO_THROW(client.sendData(Value(true), 1, connected->peer));
  server.stop();
  ASSERT_TRUE(recorder.WaitFor("disconnected"));
  EXPECT_THROW(client.sendData(Value(true), 1, connected->peer), SendError) << "after the peer went";
}

// Calls handed to the host before stop() and run after it are dropped.
TEST_F(LinkRoles, NothingIsDeliveredAfterStop) {
  HostThread host, server_host;
  Recorder at_client, at_server;
  Server server("cirraipc504", server_host.deliver());
  server.setDelegate(&at_server);
  ASSERT_TRUE(server.start());
  Client client("cirraipc504", host.deliver());
  client.setDelegate(&at_client);
  host.Hold(true);
  ASSERT_TRUE(client.start());
  auto peer = at_server.WaitFor("connected");
  ASSERT_TRUE(peer);
  // The connection's call is out with the host; the messages the client
  // reads before it stops join it.
  ASSERT_TRUE(test_support::AwaitCondition([&] { return host.Handed() >= 1; }));
  for (int i = 0; i < 5; ++i) server.sendData(Value(i), 5, peer->peer);
  client.stop();
  host.Hold(false);
  ASSERT_TRUE(host.Drain());
  EXPECT_TRUE(at_client.Events().empty());
}

// Messages of a command the host does not take are dropped on the link's
// thread, never handed over; the others come in order.
TEST_F(LinkRoles, CommandsTheHostDoesNotTakeAreNeverHandedOver) {
  class Choosy : public Recorder {
   public:
    bool takesCommand(std::uint32_t cmd) const override { return cmd != 99; }
  };
  HostThread host, server_host;
  Choosy at_client;
  Recorder at_server;
  Server server("cirraipc507", server_host.deliver());
  server.setDelegate(&at_server);
  ASSERT_TRUE(server.start());
  Client client("cirraipc507", host.deliver());
  client.setDelegate(&at_client);
  ASSERT_TRUE(client.start());
  auto peer = at_server.WaitFor("connected");
  ASSERT_TRUE(peer);
  for (std::uint32_t cmd : {99u, 5u, 99u, 6u}) server.sendData(Value(static_cast<int>(cmd)), cmd, peer->peer);
  auto last = at_client.WaitFor("data", 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->cmd, 6u);
  ASSERT_TRUE(host.Drain());
  std::vector<std::uint32_t> commands;
  for (const Event& event : at_client.Events())
    if (event.kind == "data") commands.push_back(event.cmd);
  EXPECT_EQ(commands, (std::vector<std::uint32_t>{5, 6}));
  client.stop();
  server.stop();
}

// A delegate call may stop its own endpoint, wherever the host runs it;
// the endpoint starts again afterwards.
TEST_F(LinkRoles, StopFromADelegateCallThenStartAgain) {
  HostThread server_host;
  Recorder at_server;
  Server server("cirraipc505", server_host.deliver());
  server.setDelegate(&at_server);
  ASSERT_TRUE(server.start());
  HostThread host;
  for (bool in_line : {true, false}) {
    SCOPED_TRACE(in_line ? "calls run on the I/O thread" : "calls run on a host thread");
    Recorder at_client;
    Client client("cirraipc505", in_line ? kInline : host.deliver());
    at_client.on_event = [&](const Event& e) {
      if (e.kind == "data") client.stop();
    };
    client.setDelegate(&at_client);
    for (int round = 1; round <= 2; ++round) {
      std::size_t seen = at_server.Count("connected");
      ASSERT_TRUE(client.start());
      auto connected = at_server.WaitFor("connected", seen + 1);
      ASSERT_TRUE(connected);
      const std::string peer = connected->peer;  // not the newest event's: a disconnection may follow
      server.sendData(Value(round), 7, peer);
      try {
        server.sendData(Value(round), 8, peer);
      } catch (const SendError&) {
        // The client may already have stopped on the first.
      }
      ASSERT_TRUE(at_client.WaitFor("data", static_cast<std::size_t>(round)));
      ASSERT_TRUE(test_support::AwaitCondition([&] { return server.connectedClients().empty(); }));
      ASSERT_TRUE(host.Drain()) << "the stop has returned before the next start";
    }
    host.Drain();
    EXPECT_EQ(at_client.Count("data"), 2u) << "one per round: the stop came before the second";
    EXPECT_EQ(at_client.Count("disconnected"), 0u);
  }
}

// A delegate call may also start its endpoint again at once. Where the host
// runs calls on the I/O thread, the stopped engine's loop is still below
// that call: it must finish on its own, and what it still reads belongs to
// the stopped start, so it is never delivered.
TEST_F(LinkRoles, RestartFromADelegateCall) {
  RecordedServer served("cirraipc509");
  auto& [server_host, at_server, server_log, server] = served;
  ASSERT_TRUE(server.start());
  HostThread host;
  for (bool in_line : {true, false}) {
    SCOPED_TRACE(in_line ? "calls run on the I/O thread" : "calls run on a host thread");
    Recorder at_client;
    Client client("cirraipc509", in_line ? kInline : host.deliver());
    std::atomic<bool> restarted{false};
    at_client.on_event = [&](const Event& e) {
      if (e.kind != "data" || e.cmd != 7) return;
      client.stop();
      restarted = client.start();
    };
    client.setDelegate(&at_client);
    std::size_t seen = at_server.Count("connected");
    ASSERT_TRUE(client.start());
    // The peer of this connection, not of the newest event: the previous
    // round's disconnection may come after it.
    auto connected = at_server.WaitFor("connected", seen + 1);
    ASSERT_TRUE(connected);
    const std::string first = connected->peer;
    // Back to back, so that the second is often read in the same round as
    // the first, by the loop the first one's call stops.
    server.sendData(Value(1), 7, first);
    try {
      server.sendData(Value(2), 8, first);
    } catch (const SendError&) {
      // The first connection may already be gone.
    }
    auto second = at_server.WaitFor("connected", seen + 2);
    ASSERT_TRUE(second) << "the restarted client connects again";
    server.sendData(Value(3), 9, second->peer);
    ASSERT_TRUE(at_client.WaitFor("data", 2));
    host.Drain();
    EXPECT_TRUE(restarted);
    std::vector<std::uint32_t> commands;
    for (const Event& e : at_client.Events())
      if (e.kind == "data") commands.push_back(e.cmd);
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{7, 9})) << "nothing of the stopped start";
    client.stop();
    host.Drain();
  }
}

TEST_F(LinkRoles, UnsafeFolderOrIdentifierRefusesStart) {
  HostThread host;
  std::string error;
  for (const char* bad : {"", "../cirraipc1", "a/b"}) {
    Server server(bad, host.deliver());
    Client client(bad, host.deliver());
    EXPECT_FALSE(server.start(&error)) << bad;
    EXPECT_FALSE(client.start(&error)) << bad;
    EXPECT_NE(error.find("protocol identifier"), std::string::npos) << error;
  }
  ASSERT_EQ(mkdir((runtime() + "/cirraipc").c_str(), 0755), 0);
  chmod((runtime() + "/cirraipc").c_str(), 0755);
  Server server("cirraipc506", host.deliver());
  Client client("cirraipc506", host.deliver());
  EXPECT_FALSE(server.start(&error));
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
  EXPECT_FALSE(client.start(&error));
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
  EXPECT_EQ(access((runtime() + "/cirraipc/cirraipc506").c_str(), F_OK), -1);
}

TEST_F(LinkRoles, ServerEntryIsPrivateAndGoesWithTheServer) {
  HostThread host;
  Server server("cirraipc507", host.deliver());
  ASSERT_TRUE(server.start());
  std::string entry = runtime() + "/cirraipc/cirraipc507";
  const std::string text = test_support::ReadFile(entry);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "127.0.0.1:" + std::to_string(server.port()) + "\n");
  EXPECT_EQ(EntryOf("cirraipc507").port, server.port());
  EXPECT_EQ(EntryOf("cirraipc507").key.size(), 64u) << "and the key";
  struct stat st {};
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((runtime() + "/cirraipc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  server.stop();
  EXPECT_EQ(access(entry.c_str(), F_OK), -1);
}

// A connection from a socket of another user is closed unheard: that user
// cannot read the entry, so has no key to present.
TEST_F(LinkRoles, PeerOfAnotherUserIsRefused) {
  // Acting as another user takes root, as the project's set-up does.
  ASSERT_EQ(geteuid(), 0u) << "run the tests as root (make test installs packages too)";
  // The other user's process is forked before this one starts threads.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only system calls here: become nobody, try the entry, connect to the
    // port sent through the pipe with a guessed key, wait for the close.
    int port = 0;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    if (read(go[0], &port, sizeof port) != sizeof port) _exit(3);
    if (open((std::string(getenv("XDG_RUNTIME_DIR")) + "/cirraipc/cirraipc508").c_str(), O_RDONLY) >= 0) _exit(6);
    orbion_platform::ScopedFd fd = RawConnect(port);
    if (!fd.valid()) _exit(4);
    char guess[32] = {0};
    if (write(fd.get(), guess, sizeof guess) != sizeof guess) _exit(7);
    char byte;
    ssize_t n;
    do {
      n = read(fd.get(), &byte, 1);
    } while (n > 0 && byte == 0);
    _exit(n <= 0 ? 0 : 5);
  }
  RecordedServer served("cirraipc508");
  auto& [host, recorder, log, server] = served;
  ASSERT_TRUE(server.start());
  int port = server.port();
  ASSERT_EQ(write(go[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The server closes the connection before it logs why: the peer may end
  // first.
  EXPECT_TRUE(test_support::AwaitCondition([&log = log] { return log.Contains("refused"); })) << "logged";
  EXPECT_TRUE(log.Contains("wrong key"));
  EXPECT_EQ(recorder.Count("connected"), 0u);
  for (int fd : go) close(fd);
}

}  // namespace
}  // namespace cirraipc_test
