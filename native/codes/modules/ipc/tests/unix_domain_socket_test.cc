// The socket transport over real sockets in a folder of the test's own (so
// these tests run in parallel): framing on the wire, connection ends,
// replacement of a client, concurrent senders, peers of another user, and
// shut-down.
#include "unix_domain_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_log.h"
#include "frame_reader.h"
#include "hold_count.h"
#include "log_decoder.h"
#include "log_utils.h"
#include "socket_rules.h"
#include "test_support/local_socket.h"
#include "test_support/log_capture.h"
#include "test_support/log_test_key.h"
#include "test_support/temp_dir.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace orbion_mac::modules {
namespace {

using test_support::Frame;
using test_support::FrameHeader;
using test_support::LocalConnection;
using test_support::LocalListener;

constexpr uid_t kOtherUid = 65534;  // "nobody"
constexpr gid_t kOtherGid = 65534;

// Records what a socket reports; waits for it from the test thread.
class Recorder final : public SocketListener {
 public:
  void OnRecvData(char* data, int len) override { Record("data", std::string(data, static_cast<std::size_t>(len))); }
  void OnClientConnected() override { Record("connected"); }
  void OnClientDisConnected() override { Record("disconnected"); }
  void OnConnectedServer() override { Record("connected"); }
  void OnDisconnectedServer() override { Record("disconnected"); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_;
  }
  std::size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }
  bool WaitForCount(const std::string& event, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, test_support::kWaitDeadline, [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= count;
    });
  }

  // Runs inside the socket's listener call. Set before the socket starts.
  std::function<void(const std::string& event)> hook;

 private:
  // The hook runs before the event is visible, so a test that waited for
  // the event also sees what the hook did.
  void Record(const std::string& event, std::string frame = {}) {
    if (hook) hook(event);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      events_.push_back(event);
      if (event == "data") frames_.push_back(std::move(frame));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::string> frames_;
};

std::unique_ptr<char[]> Bytes(const std::string& text) {
  auto bytes = std::make_unique<char[]>(text.size());
  std::memcpy(bytes.get(), text.data(), text.size());
  return bytes;
}

bool Send(UnixDomainSocket& socket, const std::string& payload) {
  return socket.SendData(Bytes(payload), static_cast<int>(payload.size()));
}

// Runs `body` in a child process that has become uid/gid 65534 and returns
// the child's wait status. The child makes system calls only.
int RunAsOtherUser(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOtherGid) != 0 || setuid(kOtherUid) != 0) _exit(100);
    _exit(body());
  }
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool ExitedZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

class UnixDomainSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before anything logs: the log reads its key once.
    key_ = &test_support::ProcessLogKey();
    common::ThreadPool::GetInstance()->Initialize();
  }

  std::string Folder() const { return dir_.path() + "/"; }
  std::string ServerPath() const { return dir_.File("srv.socket"); }

  // A listening server socket reporting to `listener`.
  std::shared_ptr<UnixDomainSocket> StartServer(const std::shared_ptr<SocketListener>& listener) {
    auto socket = std::make_shared<UnixDomainSocket>(Folder());
    socket->AddRecvDataListener(listener);
    EXPECT_TRUE(socket->Init(kOrbionSocketServer, "srv.socket"));
    return socket;
  }

  // A client connected to the server, once the server has reported it.
  LocalConnection ConnectClient(Recorder& recorder, std::size_t connected_before) {
    LocalConnection client = LocalConnection::Connect(ServerPath());
    EXPECT_TRUE(client.valid()) << std::strerror(client.error());
    EXPECT_TRUE(recorder.WaitForCount("connected", connected_before + 1));
    return client;
  }

  test_support::TempDir dir_{"orbion-uds"};
  const test_support::LogKeyPair* key_ = nullptr;
};

TEST_F(UnixDomainSocketTest, ServerDeliversEveryFrameWholeAndInOrder) {
  std::vector<std::string> burst;
  for (int i = 0; i < 50; ++i) burst.push_back("burst frame " + std::to_string(i));
  const std::string large(200000, 'L');
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    std::size_t piece;  // bytes per write; 0: the whole stream in one write
  } cases[] = {
      {"a burst of frames in one write", burst, 0},
      {"one large frame in small writes", {large}, 1000},
      {"frames cut across writes", {"a", "bb", large, "ccc"}, 7},
      {"header byte by byte", {"tiny"}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto recorder = std::make_shared<Recorder>();
    auto server = StartServer(recorder);
    LocalConnection client = ConnectClient(*recorder, 0);
    std::string stream;
    for (const std::string& payload : test.payloads) stream += Frame(payload);
    std::size_t piece = test.piece == 0 ? stream.size() : test.piece;
    for (std::size_t i = 0; i < stream.size(); i += piece) {
      ASSERT_TRUE(client.WriteAll(std::string_view(stream).substr(i, piece)));
    }
    ASSERT_TRUE(recorder->WaitForCount("data", test.payloads.size()));
    EXPECT_EQ(recorder->Frames(), test.payloads);
    server->UnInitialize();
  }
}

TEST_F(UnixDomainSocketTest, RefusedLengthEndsThatConnectionOnly) {
  const uint32_t lengths[] = {0u, 0x80000000u, 0xffffffffu, static_cast<uint32_t>(kMaxFrameLength) + 1};
  for (uint32_t length : lengths) {
    SCOPED_TRACE(length);
    auto recorder = std::make_shared<Recorder>();
    auto server = StartServer(recorder);
    LocalConnection client = ConnectClient(*recorder, 0);
    ASSERT_TRUE(client.WriteAll(Frame("before") + FrameHeader(length) + "after"));
    ASSERT_TRUE(recorder->WaitForCount("disconnected", 1));
    EXPECT_TRUE(client.WaitForClose()) << "the server closes the connection";
    EXPECT_EQ(recorder->Frames(), std::vector<std::string>{"before"});

    // The server goes on serving.
    LocalConnection next = ConnectClient(*recorder, 1);
    ASSERT_TRUE(next.WriteFrame("next"));
    ASSERT_TRUE(recorder->WaitForCount("data", 2));
    EXPECT_EQ(recorder->Frames().back(), "next");
  }
}

TEST_F(UnixDomainSocketTest, PeerClosingMidFrameDropsThePartialFrame) {
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  LocalConnection client = ConnectClient(*recorder, 0);
  ASSERT_TRUE(client.WriteAll(FrameHeader(10) + "abc"));
  client.Close();
  ASSERT_TRUE(recorder->WaitForCount("disconnected", 1));
  EXPECT_EQ(recorder->Events(), (std::vector<std::string>{"connected", "disconnected"}));
}

// Judges each frame by its first byte, as the endpoints do: 'p' does not
// parse, 'u' is an unknown command, anything else is handled. Writes a
// line of its own at each connect and end, as the endpoints do.
class Judge final : public SocketListener {
 public:
  void OnRecvData(char* data, int len) override {
    if (len > 0 && data[0] == 'p') {
      frame_log::Refuse(frame_log::Refusal::kNotParsed);
    } else if (len > 0 && data[0] == 'u') {
      frame_log::Refuse(frame_log::Refusal::kUnknownCommand);
    } else {
      frame_log::Handle();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    ++frames_;
    changed_.notify_all();
  }
  void OnClientConnected() override { LOG_TRACE("[Judge]OnClientConnected"); }
  void OnClientDisConnected() override {
    LOG_TRACE("[Judge]OnClientDisConnected");
    std::lock_guard<std::mutex> guard(mutex_);
    ++ends_;
    changed_.notify_all();
  }
  // Until `frames` frames came and `ends` connections ended.
  bool WaitForEnd(std::size_t frames, std::size_t ends = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, test_support::kWaitDeadline, [&] { return ends_ >= ends && frames_ >= frames; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t frames_ = 0;
  std::size_t ends_ = 0;
};

// The numbers that follow `label` in each line, summed.
uint64_t SumAfter(const std::vector<std::string>& lines, const std::string& label) {
  uint64_t sum = 0;
  for (const std::string& line : lines) {
    std::size_t at = line.find(label);
    if (at != std::string::npos) sum += std::stoull(line.substr(at + label.size()));
  }
  return sum;
}

// The bytes of `lines`.
std::size_t BytesOf(const std::vector<std::string>& lines) {
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  return bytes;
}

// Refused frames are logged in full while their budget of log bytes holds
// anything (32 KiB), then counted, the count told when the socket closes.
TEST_F(UnixDomainSocketTest, RefusedFramesAreLoggedWithinTheirBudgetThenCounted) {
  test_support::LogCapture log;
  auto judge = std::make_shared<Judge>();
  auto socket = StartServer(judge);
  LocalConnection client = LocalConnection::Connect(ServerPath());
  ASSERT_TRUE(client.valid());
  constexpr int kRefused = 5000;
  std::string stream;
  for (int i = 0; i < kRefused; ++i) stream += Frame(i % 5 < 3 ? "p" : "u");
  stream += Frame("handled");
  ASSERT_TRUE(client.WriteAll(stream));
  client.Close();
  ASSERT_TRUE(judge->WaitForEnd(kRefused + 1));
  socket->UnInitialize();
  ASSERT_TRUE(log.Sync());

  // The first refusals and the handled frame in full.
  const std::vector<std::string> in_full = log.LinesWith("BeginRecvData, data recved, len: 1");
  EXPECT_GE(in_full.size(), 100u);
  EXPECT_LE(BytesOf(in_full), (32u << 10) + in_full.front().size());
  EXPECT_EQ(log.LinesWith("BeginRecvData, data recved, len: 7").size(), 1u);
  // The rest in count lines, the last one when the socket closed.
  std::vector<std::string> counts = log.LinesWith("[UnixDomainSocket::Pimpl]BeginRecvData, refused ");
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(SumAfter(counts, "BeginRecvData, refused ") + in_full.size(), static_cast<uint64_t>(kRefused));
  EXPECT_EQ(SumAfter(counts, "BeginRecvData, refused "), SumAfter(counts, "frames (") + SumAfter(counts, "not parsed, "))
      << "by kind";
  EXPECT_NE(counts.back().find("), 5000 in all"), std::string::npos) << counts.back();
}

// A peer may open connection after connection, each with one frame the
// client refuses: the socket's refusals and the lines of its connections
// (the accept, the reading's start and end, what the listeners write) are
// each logged within the socket's budget for them, whichever connection
// they come on, then counted. Judged per connection, each connection that
// closed at once wrote its lines whole. What the listeners write of each
// connect and end is theirs, written for every connection.
TEST_F(UnixDomainSocketTest, RefusalsAndLinesOfManyConnectionsAreHeldToTheSocketsBudgets) {
  test_support::LogCapture log;
  auto judge = std::make_shared<Judge>();
  auto socket = StartServer(judge);
  constexpr std::size_t kConnections = 300;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kConnections; ++i) {
    LocalConnection client = LocalConnection::Connect(ServerPath());
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.WriteAll(Frame("p")));
    client.Close();
    // One at a time: the frames of a connection that a newer one replaced
    // are not delivered.
    ASSERT_TRUE(judge->WaitForEnd(i + 1, i + 1));
  }
  socket->UnInitialize();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(log.Sync());

  const std::vector<std::string> refused = log.LinesWith("BeginRecvData, data recved, len: 1");
  EXPECT_EQ(SumAfter(log.LinesWith("[UnixDomainSocket::Pimpl]BeginRecvData, refused "), "BeginRecvData, refused ") +
                refused.size(),
            kConnections);
  // Each connection whose lines were written has its pid line; the others
  // are counted, the last count when the socket closed.
  const std::vector<std::string> accepted = log.LinesWith("CreateServerSocket, client pid: ");
  const std::vector<std::string> counts = log.LinesWith("CreateServerSocket, the lines of ");
  ASSERT_FALSE(counts.empty());
  EXPECT_GE(accepted.size(), 10u);
  EXPECT_EQ(SumAfter(counts, "the lines of ") + accepted.size(), kConnections);
  EXPECT_NE(counts.back().find("held back, 300 in all"), std::string::npos) << counts.back();
  EXPECT_EQ(log.LinesWith("[Judge]OnClientConnected").size(), kConnections);
  EXPECT_EQ(log.LinesWith("[Judge]OnClientDisConnected").size(), kConnections);
  // Both families within their budgets (32 KiB, and 1 MiB an hour while
  // the test ran), and a line or a connection past them; a few KiB beside
  // them for the socket's own start and end.
  std::vector<std::string> sockets_lines = log.Lines();
  std::erase_if(sockets_lines, [](const std::string& line) { return line.find("[Judge]") != std::string::npos; });
  const double budgets = 2 * ((32 << 10) + (1 << 20) * seconds / 3600);
  EXPECT_LE(static_cast<double>(BytesOf(sockets_lines)), budgets + (8 << 10));
  std::printf("[ %zu connections in %.1f s ] %zu lines, %zu bytes logged by the socket\n", kConnections, seconds,
              sockets_lines.size(), BytesOf(sockets_lines));
}

// Whether a thread of this process waits in ppoll on one descriptor, as a
// receive thread that a budget holds does (the accept loop polls two).
bool AReceiveThreadIsHeld() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    // "<call number> <arguments in hex>...": ppoll's second is the number
    // of descriptors.
    std::istringstream call(test_support::ReadFile(task.path().string() + "/syscall"));
    long number = -1;
    unsigned long fds = 0;
    unsigned long count = 0;
    if (call >> number >> std::hex >> fds >> count && number == SYS_ppoll && count == 1) return true;
  }
  return false;
}

// A connection's refused frames hold that connection, never another's: a
// session that took the place of a connection whose refusals left their
// budget in debt asks and has each frame handled at once. Counted: the only
// hold is the refusing connection's (which lasts until the socket closes,
// as its budget here never refills), told when the socket closes.
TEST_F(UnixDomainSocketTest, AnotherConnectionsRefusalsNeverHoldASession) {
  test_support::LogCapture log;
  auto judge = std::make_shared<Judge>();
  const SocketBudget::Terms never_refills{0, 0, 0};
  auto socket = std::make_shared<UnixDomainSocket>(
      Folder(), SocketBudget(SocketBudget::Clock::now(),
                             orbion_platform::ProcessorTermsOfThisBuild(SocketBudget::kHandledTerms), never_refills));
  socket->AddRecvDataListener(judge);
  ASSERT_TRUE(socket->Init(kOrbionSocketServer, "srv.socket"));
  LocalConnection refusing = LocalConnection::Connect(ServerPath());
  ASSERT_TRUE(refusing.WriteFrame("u"));
  ASSERT_TRUE(judge->WaitForEnd(1, 0));
  ASSERT_TRUE(test_support::AwaitCondition(AReceiveThreadIsHeld)) << "the refusing connection was never held";

  LocalConnection session = LocalConnection::Connect(ServerPath());
  ASSERT_TRUE(session.valid());
  constexpr std::size_t kRequests = 50;
  for (std::size_t i = 1; i <= kRequests; ++i) {
    ASSERT_TRUE(session.WriteFrame("request " + std::to_string(i)));
    ASSERT_TRUE(judge->WaitForEnd(1 + i, 0)) << "request " << i << " was not handled";
  }
  socket->UnInitialize();
  ASSERT_TRUE(log.Sync());
  const std::optional<orbion_platform::Holds> holds = orbion_platform::ReadHolds(log.Text(), "[UnixDomainSocket]srv.socket");
  ASSERT_TRUE(holds) << "no line of the socket's holds";
  EXPECT_EQ(holds->times, 1u);
}

// A plug-in that starts again connects while its old connection may still
// be open: the new one takes over, the old one is closed, and the old one's
// end does not undo the new one's connect.
TEST_F(UnixDomainSocketTest, NewClientReplacesTheCurrentOne) {
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);

  LocalConnection first = ConnectClient(*recorder, 0);
  ASSERT_TRUE(Send(*server, "to first"));
  std::string payload;
  ASSERT_EQ(first.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  EXPECT_EQ(payload, "to first");

  LocalConnection second = ConnectClient(*recorder, 1);
  EXPECT_TRUE(first.WaitForClose()) << "the replaced connection is closed by the server";
  ASSERT_TRUE(Send(*server, "to second"));
  ASSERT_EQ(second.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  EXPECT_EQ(payload, "to second");
  ASSERT_TRUE(second.WriteFrame("from second"));
  ASSERT_TRUE(recorder->WaitForCount("data", 1));

  second.Close();
  ASSERT_TRUE(recorder->WaitForCount("disconnected", 1));
  LocalConnection third = ConnectClient(*recorder, 2);
  ASSERT_TRUE(third.WriteFrame("from third"));
  ASSERT_TRUE(recorder->WaitForCount("data", 2));
  EXPECT_EQ(recorder->Events(), (std::vector<std::string>{"connected", "connected", "data", "disconnected",
                                                          "connected", "data"}));
  EXPECT_EQ(recorder->Frames(), (std::vector<std::string>{"from second", "from third"}));
}

TEST_F(UnixDomainSocketTest, ConcurrentSendersNeverInterleave) {
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  LocalConnection client = ConnectClient(*recorder, 0);

  constexpr int kThreads = 8;
  constexpr int kFrames = 60;
  // Frame sizes up to a few hundred kilobytes, so that sends are partial.
  auto size_of = [](int thread, int seq) { return 16 + static_cast<std::size_t>((thread * 7919 + seq * 104729) % 300000); };
  auto payload_of = [&](int thread, int seq) {
    std::string head = std::to_string(thread) + ":" + std::to_string(seq) + ":";
    std::string payload = head + std::string(size_of(thread, seq), static_cast<char>('a' + (thread + seq) % 26));
    return payload;
  };

  std::vector<std::string> received;
  std::thread reader([&] {
    std::string payload;
    for (int i = 0; i < kThreads * kFrames; ++i) {
      if (client.ReadFrame(&payload) != LocalConnection::ReadStatus::kFrame) return;
      received.push_back(payload);
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int seq = 0; seq < kFrames; ++seq) {
        if (!Send(*server, payload_of(t, seq))) ++failures;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kFrames));
  std::vector<int> next_seq(kThreads, 0);
  for (const std::string& payload : received) {
    int thread = std::stoi(payload.substr(0, payload.find(':')));
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    int seq = next_seq[static_cast<std::size_t>(thread)]++;
    ASSERT_EQ(payload, payload_of(thread, seq)) << "a frame arrived mixed with another";
  }
}

TEST_F(UnixDomainSocketTest, ServerRefusesPeersOfAnotherUser) {
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  struct stat st {};
  ASSERT_EQ(stat(ServerPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  if (geteuid() == 0) {
    // Let the other user reach the folder.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    const sockaddr_un address = Address(ServerPath());
    // The file's mode keeps the other user out.
    int status = RunAsOtherUser([&] {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
      return rc != 0 && errno == EACCES ? 0 : 1;
    });
    EXPECT_TRUE(ExitedZero(status)) << "status " << status;

    // With the mode widened, the peer check still refuses: the server closes
    // the connection without reading from it.
    ASSERT_EQ(chmod(ServerPath().c_str(), 0666), 0);
    const std::string frame = Frame("from another user");
    status = RunAsOtherUser([&] {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return 2;
      send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) return 3;
      char byte;
      ssize_t n = recv(fd, &byte, 1, 0);
      return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4;
    });
    EXPECT_TRUE(ExitedZero(status)) << "status " << status;
  } else {
    // Not root here: no second user to be. The rule the server applies to
    // every accepted peer refuses any uid but ours.
    EXPECT_FALSE(IsPeerUidAllowed(getuid() + 1, getuid()));
    EXPECT_FALSE(IsPeerUidAllowed(0, getuid()));
  }

  // Nothing was reported for the refused peers; our own user is served.
  EXPECT_EQ(recorder->Count("connected"), 0u);
  LocalConnection own = ConnectClient(*recorder, 0);
  ASSERT_TRUE(own.WriteFrame("from our user"));
  ASSERT_TRUE(recorder->WaitForCount("data", 1));
  EXPECT_EQ(recorder->Events(), (std::vector<std::string>{"connected", "data"}));
}

TEST_F(UnixDomainSocketTest, ClientRefusesAServerOfAnotherUser) {
  const std::string path = dir_.File("theirs.socket");
  if (geteuid() == 0) {
    // The file is ours, but the process listening on it is not.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kOtherGid) != 0 || setuid(kOtherUid) != 0) _exit(100);
      if (listen(fd, 4) != 0) _exit(101);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(102);
      ssize_t ignored = read(release[0], &byte, 1);
      (void)ignored;
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    auto recorder = std::make_shared<Recorder>();
    auto client = std::make_shared<UnixDomainSocket>(Folder());
    client->AddRecvDataListener(recorder);
    EXPECT_FALSE(client->Init(kOrbionSocketClient, "theirs.socket"));
    EXPECT_EQ(recorder->Count("connected"), 0u);
    EXPECT_FALSE(Send(*client, "never sent"));

    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(ExitedZero(status)) << "status " << status;
    for (int p : {fd, ready[0], ready[1], release[0], release[1]}) close(p);
  } else {
    EXPECT_FALSE(IsPeerUidAllowed(getuid() + 1, getuid()));
  }
}

TEST_F(UnixDomainSocketTest, ClientConnectsOnlyToASocketOfItsOwnUser) {
  LocalListener real(dir_.File("real.socket"));
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // lays out the file at `path`
    bool connects;
  };
  std::vector<Case> cases = {
      {"no file", [](const std::string&) {}, false},
      {"a regular file", [](const std::string& path) { ASSERT_TRUE(test_support::WriteFile(path, "x")); }, false},
      {"a link to our own socket",
       [&](const std::string& path) { ASSERT_EQ(symlink(real.path().c_str(), path.c_str()), 0); }, false},
      {"our own socket", [&](const std::string& path) { ASSERT_EQ(rename(real.path().c_str(), path.c_str()), 0); },
       true},
  };
  if (geteuid() == 0) {
    cases.insert(cases.begin(), {"a socket owned by another user",
                                 [&](const std::string& path) {
                                   ASSERT_EQ(link(real.path().c_str(), path.c_str()), 0);
                                   ASSERT_EQ(lchown(path.c_str(), kOtherUid, kOtherGid), 0);
                                 },
                                 false});
  }
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string name = "ui" + std::to_string(index++) + ".socket";
    test.make(dir_.File(name));
    auto recorder = std::make_shared<Recorder>();
    auto client = std::make_shared<UnixDomainSocket>(Folder());
    client->AddRecvDataListener(recorder);
    EXPECT_EQ(client->Init(kOrbionSocketClient, name), test.connects);
    EXPECT_EQ(recorder->Count("connected"), test.connects ? 1u : 0u);
    LocalConnection accepted = real.TryAccept();
    EXPECT_EQ(accepted.valid(), test.connects);
    if (geteuid() == 0 && !test.connects) {
      // Undo the ownership change for the next rows.
      lchown(real.path().c_str(), 0, 0);
    }
  }
}

TEST_F(UnixDomainSocketTest, ClientTalksToItsServerUntilTheServerGoes) {
  LocalListener server(dir_.File("ui.socket"));
  auto recorder = std::make_shared<Recorder>();
  auto client = std::make_shared<UnixDomainSocket>(Folder());
  std::thread::id connected_on;
  bool hello_sent = false;
  recorder->hook = [&](const std::string& event) {
    if (event != "connected") return;
    connected_on = std::this_thread::get_id();
    hello_sent = Send(*client, "hello from the connect notification");
  };
  client->AddRecvDataListener(recorder);
  ASSERT_TRUE(client->Init(kOrbionSocketClient, "ui.socket"));
  // The connect notification ran on this thread, before Init returned.
  EXPECT_EQ(recorder->Events(), std::vector<std::string>{"connected"});
  EXPECT_EQ(connected_on, std::this_thread::get_id());
  EXPECT_TRUE(hello_sent);
  EXPECT_TRUE(client->Init(kOrbionSocketClient, "ui.socket")) << "a second Init changes nothing";

  LocalConnection peer = server.Accept();
  ASSERT_TRUE(peer.valid());
  EXPECT_FALSE(server.TryAccept().valid()) << "one connection only";
  std::string payload;
  ASSERT_EQ(peer.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  EXPECT_EQ(payload, "hello from the connect notification");

  ASSERT_TRUE(peer.WriteAll(Frame("one") + Frame("two")));
  ASSERT_TRUE(recorder->WaitForCount("data", 2));
  peer.Close();
  ASSERT_TRUE(recorder->WaitForCount("disconnected", 1));
  EXPECT_EQ(recorder->Events(), (std::vector<std::string>{"connected", "data", "data", "disconnected"}));
  EXPECT_EQ(recorder->Frames(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(Send(*client, "after the server left"));
}

TEST_F(UnixDomainSocketTest, SendRefusesWhatCannotBeAFrame) {
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  EXPECT_FALSE(Send(*server, "no client yet"));
  LocalConnection client = ConnectClient(*recorder, 0);
  struct {
    const char* name;
    bool with_data;
    int len;
  } cases[] = {{"no buffer", false, 5},
               {"zero length", true, 0},
               {"negative length", true, -1},
               {"above the bound", true, kMaxFrameLength + 1}};
  for (const auto& test : cases) {
    std::unique_ptr<char[]> data;
    if (test.with_data) data = std::make_unique<char[]>(16);
    EXPECT_FALSE(server->SendData(std::move(data), test.len)) << test.name;
  }
  EXPECT_TRUE(Send(*server, "a good frame"));
  std::string payload;
  ASSERT_EQ(client.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  EXPECT_EQ(payload, "a good frame") << "nothing of the refused frames reached the peer";
}

// A peer that stops reading makes a send fail with EPIPE; without
// MSG_NOSIGNAL the SIGPIPE would end this test process.
TEST_F(UnixDomainSocketTest, SendToAPeerThatStoppedReadingFailsQuietly) {
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  LocalConnection client = ConnectClient(*recorder, 0);
  ASSERT_EQ(shutdown(client.fd(), SHUT_RD), 0);
  EXPECT_FALSE(Send(*server, "nobody reads this"));
  // The connection itself is still up: the peer may still write.
  ASSERT_TRUE(client.WriteFrame("still talking"));
  ASSERT_TRUE(recorder->WaitForCount("data", 1));
}

// A peer that is connected but never reads: once its buffers are full a
// send gives up instead of blocking its caller (and the locks the caller
// holds) for ever. A frame cut short ends the connection, since nothing
// after it could be read as a frame.
TEST_F(UnixDomainSocketTest, SendToAPeerThatNeverReadsGivesUp) {
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  LocalConnection client = ConnectClient(*recorder, 0);
  const std::string large(1 << 20, 'F');
  bool refused = false;
  for (int i = 0; i < 64 && !refused; ++i) refused = !Send(*server, large);
  ASSERT_TRUE(refused) << "64 MiB went to a peer that reads nothing";
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_TRUE(recorder->WaitForCount("disconnected", 1));
}

TEST_F(UnixDomainSocketTest, ServerReplacesAStaleFileAndRemovesItsOwnAtTheEnd) {
  ASSERT_TRUE(test_support::WriteFile(ServerPath(), "stale"));
  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  struct stat st {};
  ASSERT_EQ(lstat(ServerPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(server->Init(kOrbionSocketServer, "srv.socket")) << "a second Init changes nothing";

  LocalConnection client = ConnectClient(*recorder, 0);
  server->UnInitialize();
  EXPECT_NE(lstat(ServerPath().c_str(), &st), 0);
  EXPECT_TRUE(client.WaitForClose());
  // Every thread of the socket has ended by now: nothing more is reported,
  // and the socket stays closed.
  EXPECT_EQ(recorder->Events(), std::vector<std::string>{"connected"});
  EXPECT_FALSE(Send(*server, "after the end"));
  EXPECT_FALSE(server->Init(kOrbionSocketServer, "srv.socket"));
  EXPECT_FALSE(LocalConnection::Connect(ServerPath()).valid());
}

TEST_F(UnixDomainSocketTest, ClientEndLeavesTheServersFileAlone) {
  LocalListener server(dir_.File("ui.socket"));
  auto recorder = std::make_shared<Recorder>();
  auto client = std::make_shared<UnixDomainSocket>(Folder());
  client->AddRecvDataListener(recorder);
  ASSERT_TRUE(client->Init(kOrbionSocketClient, "ui.socket"));
  LocalConnection peer = server.Accept();
  ASSERT_TRUE(peer.valid());
  client->UnInitialize();
  EXPECT_TRUE(peer.WaitForClose());
  struct stat st {};
  EXPECT_EQ(lstat(server.path().c_str(), &st), 0);
  EXPECT_EQ(recorder->Events(), std::vector<std::string>{"connected"});
}

TEST_F(UnixDomainSocketTest, DroppingTheSocketStopsItsThreads) {
  auto recorder = std::make_shared<Recorder>();
  std::weak_ptr<UnixDomainSocket> weak;
  LocalConnection client;
  {
    auto server = StartServer(recorder);
    weak = server;
    client = ConnectClient(*recorder, 0);
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(client.WaitForClose());
  EXPECT_EQ(recorder->Events(), std::vector<std::string>{"connected"});
}

TEST_F(UnixDomainSocketTest, GoneListenersAreSkipped) {
  auto kept = std::make_shared<Recorder>();
  auto gone = std::make_shared<Recorder>();
  auto server = std::make_shared<UnixDomainSocket>(Folder());
  server->AddRecvDataListener(gone);
  server->AddRecvDataListener(kept);
  server->AddRecvDataListener(kept);
  ASSERT_TRUE(server->Init(kOrbionSocketServer, "srv.socket"));
  gone.reset();
  LocalConnection client = ConnectClient(*kept, 0);
  ASSERT_TRUE(client.WriteFrame("twice"));
  ASSERT_TRUE(kept->WaitForCount("data", 2));
  EXPECT_EQ(kept->Events(), (std::vector<std::string>{"connected", "connected", "data", "data"}));
}

// Running out of descriptors makes accept fail for a while; the server
// waits and serves the client once a descriptor is free again.
TEST_F(UnixDomainSocketTest, AcceptFailureForLackOfDescriptorsIsNotTheEnd) {
  test_support::LogCapture log;
  // Opened now: reading it later must not need a new descriptor.
  int log_fd = open(log.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(log_fd, 0);
  auto log_text = [&] {
    std::string bytes;
    char buf[65536];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(log_fd, buf, sizeof(buf), offset)) > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
      offset += n;
    }
    return logdecode::DecodeLog(bytes, key_->private_key).text;
  };

  auto recorder = std::make_shared<Recorder>();
  auto server = StartServer(recorder);
  int client_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client_fd, 0);
  const sockaddr_un address = Address(ServerPath());
  // The server's accept loop and the log's writer (which wrote this line)
  // have begun before the descriptors run out: the undefined-behaviour
  // checker looks at a thread's start and needs a descriptor for it (a
  // writer that a busy machine started late failed there). The line is the
  // last one the server logs, and the log holds back the end of its newest
  // line until the next one comes: the capture's wait logs lines of its own.
  ASSERT_TRUE(log.WaitForLine("CreateServerSocket, begin to accept...")) << log_text();

  // Fill every descriptor below a lowered limit.
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  int highest = 0;
  {
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) highest = std::max(highest, atoi(entry->d_name));
    closedir(fds);
  }
  rlimit lowered = original;
  lowered.rlim_cur = static_cast<rlim_t>(std::max(highest + 1, 64));
  ASSERT_LE(lowered.rlim_cur, original.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  for (int fd; (fd = dup(client_fd)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  ASSERT_EQ(connect(client_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // The server logs the failure again after every pause, and each of those
  // lines brings the one before it whole into the file.
  const bool failed = test_support::AwaitCondition(
      [&] { return log_text().find("CreateServerSocket, accept socket failed with 24") != std::string::npos; });
  // (No calls on polymorphic objects in here: the undefined-behaviour
  // checker's type check needs a descriptor of its own.)

  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_TRUE(failed) << "accept never ran out of descriptors\n" << log_text();
  ASSERT_TRUE(recorder->WaitForCount("connected", 1));
  const std::string frame = Frame("served after all");
  ASSERT_EQ(send(client_fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  ASSERT_TRUE(recorder->WaitForCount("data", 1));
  EXPECT_EQ(recorder->Frames(), std::vector<std::string>{"served after all"});
  close(client_fd);
  close(log_fd);
}

}  // namespace
}  // namespace orbion_mac::modules
