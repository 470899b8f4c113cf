// Messages that once exhausted or crashed the receiver: one data object
// shared by 20,000 references (about 20 GB once each gets its copy), an
// array of 100,000 items (read in quadratic time), XML whose elements hid
// in quoted attributes (nested 200,000 deep by libplist: the receiver died
// of a stack overflow), a key or a class chain read again at each use
// (30 s and 86 s of processor time), 16 MiB declaring an object per byte
// (384 MiB set up before reading). The receiver is a process of its own,
// so that what it cost is its own: each message is refused or read and the
// next message arrives on the same connection, with the receiver's peak
// memory and processor time far below what the old reader took.
//
// And streams of packets that each expand far beyond their length (arrays
// 18 deep, each referring twice to the next, down to one text: 56 MiB from
// 645 bytes), many in one write or each in its own: the receiver read them
// all before handing any over and held gigabytes; each is now refused for
// its length, logged and handed over as no payload, one at a time, and the
// receiver stays within the link's bound. A host that holds the messages
// handed to it holds the link's reading once they take what the link lets
// out, so the peer is held back by its socket.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "archive_shapes.h"
#include "link_engine.h"
#include "link_fixture.h"
#include "line_budget.h"
#include "link_recorder.h"
#include "test_support/waiters.h"

namespace cirraipc_test {
namespace {

using orbion_platform::ScopedFd;
using orbion_platform::cirraipc::kMaxBodyBytes;
using orbion_platform::cirraipc::Server;
using orbion_platform::cirraipc::ServerDelegate;
using orbion_platform::plist::Value;

// A sanitizer's shadow memory, quarantine and checks take several times
// the memory and time of the program itself.
#if defined(ORBION_ADDRESS_SANITIZER) || defined(ORBION_THREAD_SANITIZER)
constexpr int kSanitizerFactor = 4;
#else
constexpr int kSanitizerFactor = 1;
#endif
// Peak memory of the receiver above what it started with: the old reader
// died of std::bad_alloc on the first message (it made 20 GB of it) and
// took 384 MiB for the 16 MiB one.
constexpr long kMaxPeakKiB = kSanitizerFactor * 100 * 1024;
// Processor time of the whole receiver (start, greeting, both messages,
// stop). The old reader spent over 10 s on the array; the new one a small
// part of a second. Processor time, not time on the clock: a busy machine
// does not stretch it much.
constexpr double kMaxCpuSeconds = kSanitizerFactor * 3.0;

// A packet around an archive our encoder would never write.
std::string RawPacket(std::uint32_t cmd, const std::string& archive) {
  std::string packet;
  for (std::uint32_t v : {static_cast<std::uint32_t>(archive.size() + 4), cmd}) {
    for (int i = 0; i < 4; ++i) packet.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  return packet + archive;
}

// What the receiver saw, written to its parent in one piece.
struct Outcome {
  bool first_read = false;          // command 5 came with a payload
  std::uint64_t first_items = 0;    // items of that payload's array
  bool second_same_peer = false;    // command 6 came on the same connection
  bool disconnected = false;
};

// Records the two commands; on the second, hands the outcome over.
class Receiver : public ServerDelegate {
 public:
  explicit Receiver(int report_fd) : report_fd_(report_fd) {}
  void clientConnected(const std::string&) override {}
  void clientDisconnected(const std::string&, const std::string&) override { outcome_.disconnected = true; }
  void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) override {
    if (cmd == 5) {
      first_peer_ = id;
      outcome_.first_read = payload.has_value();
      if (payload && payload->AsArray()) outcome_.first_items = payload->AsArray()->size();
      return;
    }
    outcome_.second_same_peer = id == first_peer_;
    [[maybe_unused]] ssize_t n = write(report_fd_, &outcome_, sizeof outcome_);
  }

 private:
  int report_fd_;
  std::string first_peer_;
  Outcome outcome_;
};

// The resident memory of this process in KiB (VmRSS), or 0.
long ResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The child's part once its server is set up: reports readiness and the
// memory it started with, serves until its parent closes `hold`, then ends.
[[noreturn]] void ServeUntilReleased(Server& server, int report, int hold) {
  const long started_kib = ResidentKiB();
  char ready = server.start() ? 'r' : 'x';
  if (write(report, &ready, 1) != 1 || write(report, &started_kib, sizeof started_kib) != sizeof started_kib) {
    _exit(3);
  }
  char byte;
  while (read(hold, &byte, 1) > 0) {
  }
  server.stop();
  _exit(0);
}

// A receiving server in a child process (forked before this process starts
// any thread): it reports readiness (with the memory it started with: what
// its parent held, which a sanitizer's quarantine of freed blocks makes
// large) and its outcome through the pipe `report`, and ends when its
// parent closes the pipe `hold`.
pid_t StartReceiver(const std::string& protocol, const int report[2], const int hold[2]) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(report[0]);
  close(hold[1]);
  Receiver receiver(report[1]);
  Server server(protocol, [](std::function<void()> call) { call(); });
  server.setDelegate(&receiver);
  server.setLogSink([](const char*, const std::string&) {});
  ServeUntilReleased(server, report[1], hold[0]);
}

// Waits (up to a minute) for the child to end; its wait status and usage.
bool AwaitEnd(pid_t pid, int* status, rusage* usage) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 60000);
    close(fd);
    if (ready != 1) return false;
  }
  return wait4(pid, status, 0, usage) == pid;
}

using LinkBounds = LinkTest;

// A receiver child as its parent sees it: started on construction (with
// the memory it started with once ready), ended when its parent lets it
// go, killed if a failed assertion leaves it running.
class ReceiverChild {
 public:
  using Start = pid_t (*)(const std::string& protocol, const int report[2], const int hold[2]);

  ReceiverChild(Start start, const std::string& protocol) {
    int report[2], hold[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    if (pipe2(hold, O_CLOEXEC) != 0) {
      close(report[0]);
      close(report[1]);
      return;
    }
    // The receiver starts with what this process holds: give back what
    // the cases before left to the allocator.
    malloc_trim(0);
    pid_ = start(protocol, report, hold);
    report_in_.Reset(report[0]);
    hold_out_.Reset(hold[1]);
    close(report[1]);
    close(hold[0]);
    if (pid_ <= 0 || ReadExactly(report_in_.get(), 1) != "r") return;
    const std::string started = ReadExactly(report_in_.get(), sizeof started_kib_);
    if (started.size() != sizeof started_kib_) return;
    std::memcpy(&started_kib_, started.data(), sizeof started_kib_);
    ready_ = true;
  }
  ~ReceiverChild() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ReceiverChild(const ReceiverChild&) = delete;
  ReceiverChild& operator=(const ReceiverChild&) = delete;

  bool ready() const { return ready_; }
  long started_kib() const { return started_kib_; }

  // The child's report, written in one piece when its last message came.
  template <typename Report>
  std::optional<Report> Await(std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    const std::string got = ReadExactly(report_in_.get(), sizeof(Report), patience);
    if (got.size() != sizeof(Report)) return std::nullopt;
    Report report;
    std::memcpy(&report, got.data(), sizeof report);
    return report;
  }

  // Lets the child end; its wait status and usage once it has.
  bool End(int* status, rusage* usage) {
    hold_out_.Reset();
    ended_ = AwaitEnd(pid_, status, usage);
    return ended_;
  }

 private:
  pid_t pid_ = -1;
  ScopedFd report_in_, hold_out_;
  long started_kib_ = 0;
  bool ready_ = false;
  bool ended_ = false;
};

TEST_F(LinkBounds, HostileShapesAreRefusedOrReadAndTheLinkStays) {
  struct Case {
    const char* name;
    std::function<std::string()> archive;
    bool read;
    std::uint64_t items;
    std::size_t max_bytes;  // what the message may take on the wire
  };
  namespace shapes = plist_shapes;
  const std::size_t small = 2u << 20;
  const Case cases[] = {
      {"one 1 MiB data object behind 20,000 references", [] { return shapes::SharedDataArchive(1 << 20, 20000); },
       false, 0, small},
      {"an array of 100,000 items", [] { return shapes::LongArrayArchive(100000); }, true, 100000, small},
      {"XML elements hidden in quoted attributes, 200,000 deep", [] { return shapes::QuotedAttributeNesting(200000); },
       false, 0, 8u << 20},
      {"one 262,144-byte key used 262,144 times", [] { return shapes::SameKeyDictionary(262144, 262144); }, false, 0,
       small},
      {"one object behind 40,000 references, its class chain 40,000 names long",
       [] { return shapes::LongClassChainArchive(40000, 40000); }, false, 0, small},
      {"16 MiB declaring an object per byte", [] { return shapes::DeclaredObjects(kMaxBodyBytes - 4); }, false, 0,
       kMaxBodyBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverChild receiver(StartReceiver, "cirraipc700");
    ASSERT_TRUE(receiver.ready());
    // Made after the fork: the receiver's memory holds nothing of it.
    const std::string archive = c.archive();
    ASSERT_FALSE(archive.empty());
    ASSERT_LE(archive.size() + 4, c.max_bytes) << "a message the link takes";
    ScopedFd link = GreetedConnect("cirraipc700");
    ASSERT_TRUE(link.valid());
    ASSERT_TRUE(WriteAll(link.get(), RawPacket(5, archive)));
    ASSERT_TRUE(WriteAll(link.get(), RawPacket(6, *orbion_platform::plist::EncodeKeyedArchive(Value(true)))));

    const std::optional<Outcome> outcome = receiver.Await<Outcome>();
    ASSERT_TRUE(outcome) << "the receiver never got the next message";
    EXPECT_EQ(outcome->first_read, c.read);
    EXPECT_EQ(outcome->first_items, c.items);
    EXPECT_TRUE(outcome->second_same_peer) << "the connection stays";
    EXPECT_FALSE(outcome->disconnected);

    int status = 0;
    rusage usage{};
    ASSERT_TRUE(receiver.End(&status, &usage));
    const long started_kib = receiver.started_kib();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(usage.ru_maxrss - started_kib, kMaxPeakKiB) << "peak memory in KiB above the start";
    EXPECT_LT(cpu, kMaxCpuSeconds) << "processor seconds";
    std::printf("[ %s ] receiver: peak %ld KiB above its start, %.3f processor seconds\n", c.name,
                usage.ru_maxrss - started_kib, cpu);
    std::fflush(stdout);  // before the next fork copies the buffer
  }
}

// What a receiver made of a stream of expanding packets, written to its
// parent in one piece when the last message came.
struct StreamOutcome {
  std::uint64_t without_payload = 0;  // messages of command 5 handed over without one
  std::uint64_t logged = 0;           // log lines telling an archive stood for too much
  bool last_read = false;             // command 6 came with its payload, on the same connection
  bool disconnected = false;
};

class StreamReceiver : public ServerDelegate {
 public:
  explicit StreamReceiver(int report_fd) : report_fd_(report_fd) {}
  // Lines about one refused packet.
  void Logged(const std::string& line) {
    if (line.find("values for an archive of") != std::string::npos) ++logged_;
  }
  void clientConnected(const std::string&) override {}
  void clientDisconnected(const std::string&, const std::string&) override { outcome_.disconnected = true; }
  void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) override {
    if (cmd == 5) {
      first_peer_ = id;
      outcome_.without_payload += payload ? 0 : 1;
      return;
    }
    outcome_.last_read = payload == Payload(true) && id == first_peer_;
    outcome_.logged = logged_;
    [[maybe_unused]] ssize_t n = write(report_fd_, &outcome_, sizeof outcome_);
  }

 private:
  int report_fd_;
  std::string first_peer_;
  StreamOutcome outcome_;
  std::atomic<std::uint64_t> logged_{0};
};

// A receiving server in a child process whose delegate calls run on a host
// thread of their own, as a program's main loop runs them; as
// StartReceiver otherwise.
pid_t StartStreamReceiver(const std::string& protocol, const int report[2], const int hold[2]) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(report[0]);
  close(hold[1]);
  StreamReceiver receiver(report[1]);
  HostThread host;
  Server server(protocol, host.deliver());
  server.setDelegate(&receiver);
  server.setLogSink([&receiver](const char*, const std::string& line) { receiver.Logged(line); });
  ServeUntilReleased(server, report[1], hold[0]);
}

TEST_F(LinkBounds, ExpandingPacketsAreRefusedOneAtATimeAndTheLinkStays) {
  const std::string expanding = RawPacket(5, plist_shapes::DoublingArchive(18, 100));
  const std::string last = RawPacket(6, *orbion_platform::plist::EncodeKeyedArchive(Value(true)));
  struct Case {
    const char* name;
    std::size_t packets;
    bool one_write;
  };
  const Case cases[] = {{"67 packets in one write", 67, true}, {"2,000 packets, a write each", 2000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverChild receiver(StartStreamReceiver, "cirraipc701");
    ASSERT_TRUE(receiver.ready());
    ScopedFd link = GreetedConnect("cirraipc701");
    ASSERT_TRUE(link.valid());
    if (c.one_write) {
      std::string burst;
      for (std::size_t i = 0; i < c.packets; ++i) burst += expanding;
      ASSERT_TRUE(WriteAll(link.get(), burst + last));
    } else {
      for (std::size_t i = 0; i < c.packets; ++i) ASSERT_TRUE(WriteAll(link.get(), expanding));
      ASSERT_TRUE(WriteAll(link.get(), last));
    }

    const std::optional<StreamOutcome> outcome = receiver.Await<StreamOutcome>(kFloodsEnd);
    ASSERT_TRUE(outcome) << "the receiver never got the last message";
    EXPECT_EQ(outcome->without_payload, c.packets);
    // Logged one by one while the budget of refused packets' lines holds
    // anything (32 KiB: about 200 of these); the rest are counted, the
    // count logged later (WhatAPeerCauses... below).
    EXPECT_GE(outcome->logged, std::min<std::uint64_t>(c.packets, 100));
    EXPECT_LE(outcome->logged, 300u);
    EXPECT_TRUE(outcome->last_read) << "the connection stays";
    EXPECT_FALSE(outcome->disconnected);

    int status = 0;
    rusage usage{};
    ASSERT_TRUE(receiver.End(&status, &usage));
    const long started_kib = receiver.started_kib();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // One packet is decoded at a time, and each stays within its length's
    // budget: far below the 64 MiB the link may hold at once (each packet
    // once made 56 MiB, all of a read before any was handed over).
    EXPECT_LT(usage.ru_maxrss - started_kib, kSanitizerFactor * 64 * 1024) << "peak memory in KiB above the start";
    std::printf("[ %s ] receiver: peak %ld KiB above its start\n", c.name, usage.ru_maxrss - started_kib);
    std::fflush(stdout);
  }
}

// The most the kernel buffers on a loopback connection: the receiver's and
// the sender's largest socket buffers (the second or third figure of each).
std::size_t KernelBufferBytes() {
  std::size_t total = 0;
  for (const char* path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
    std::size_t low = 0, initial = 0, most = 0;
    std::ifstream in(path);
    total += in >> low >> initial >> most ? most : std::size_t{64} << 20;
  }
  return total;
}

// Writes `bytes` over and over, each write going on where the last one
// stopped, until `most` are written or the peer has taken nothing for 2 s
// (a reader would make room soon; a held one must not). Returns how many
// were written.
std::size_t WriteUntilStalled(int fd, const std::string& bytes, std::size_t most) {
  std::size_t written = 0;
  while (written < most) {
    const std::size_t at = written % bytes.size();
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      if (poll(&writable, 1, 2000) == 0) break;
      continue;
    }
    ADD_FAILURE() << "send: " << std::strerror(errno);
    break;
  }
  return written;
}

// While the host holds the messages handed to it, the link decodes no more
// than its bound lets them take (a large message goes out alone) and reads
// no further: a peer that floods it is held back by its socket once the
// kernel's buffers are full, instead of the receiver reading on. Once the
// host lets the messages go, reading goes on where it stopped.
TEST_F(LinkBounds, MessagesHeldByTheHostHoldTheLinksReading) {
  using orbion_platform::cirraipc::internal::DecodedBytesAtMost;
  const struct {
    const char* name;
    std::size_t data_bytes;
    bool alone;  // the host gets one message at a time
  } cases[] = {
      {"messages of 1 MiB of data", 1 << 20, true},
      {"messages of 16 KiB of data", 16 << 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The data messages the calls run so far carried (made before the host,
    // whose last calls may run while the server goes).
    // The host's thread adds to them while later calls run (a keep-alive's
    // round after the drain): read under their lock.
    std::mutex data_after_call_mutex;
    std::vector<std::size_t> data_after_call;
    RecordedServer served("cirraipc702");
    auto& [host, recorder, log, server] = served;
    host.AfterEachCall([&recorder = recorder, &data_after_call, &data_after_call_mutex] {
      const std::size_t data = recorder.Count("data");
      std::lock_guard<std::mutex> lock(data_after_call_mutex);
      data_after_call.push_back(data);
    });
    ASSERT_TRUE(server.start());
    host.Hold(true);
    ScopedFd link = GreetedConnect("cirraipc702");
    ASSERT_TRUE(link.valid());
    const std::string packet =
        RawPacket(5, *orbion_platform::plist::EncodeKeyedArchive(Value::DataOf(std::string(c.data_bytes, 'd'))));
    // The messages out take no more than 64 MiB, by what each may decode to.
    const std::size_t most_out = c.alone ? 1 : (64u << 20) / DecodedBytesAtMost(packet.size() - 4);

    const std::size_t buffered = KernelBufferBytes() + kMaxBodyBytes + (4u << 20);
    const std::size_t written = WriteUntilStalled(link.get(), packet, buffered + (64u << 20));
    EXPECT_LT(written, buffered) << "the link read on while its host held what it may";
    const std::size_t handed_while_held = host.Handed();
    EXPECT_EQ(recorder.Count("data"), 0u);

    host.Hold(false);
    const std::size_t cut = written % packet.size();
    ASSERT_TRUE(WriteAll(link.get(), packet.substr(cut == 0 ? packet.size() : cut)));  // the last packet whole
    ASSERT_TRUE(WriteAll(link.get(), RawPacket(6, *orbion_platform::plist::EncodeKeyedArchive(Value(true)))));
    const std::size_t sent = (written + packet.size() - 1) / packet.size();
    auto after = recorder.WaitFor("data", sent + 1, kFloodsEnd);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->cmd, 6u);
    EXPECT_EQ(after->payload, Payload(true));
    EXPECT_EQ(recorder.Count("disconnected"), 0u);
    // The calls handed while the host held them (the connection's, then
    // the messages'): what they carried was all that was out.
    ASSERT_TRUE(host.Drain());
    std::size_t calls = 0, out_while_held = 0;
    {
      std::lock_guard<std::mutex> lock(data_after_call_mutex);
      calls = data_after_call.size();
      if (calls >= handed_while_held) out_while_held = data_after_call[handed_while_held - 1];
    }
    ASSERT_GE(calls, handed_while_held);
    EXPECT_LE(out_while_held, most_out) << "the messages out";
    if (!c.alone) {
      EXPECT_GT(out_while_held, 1u) << "messages that fit go out together";
    }
  }
}

// What the lines a link's peers caused tell, by family: those logged one
// by one, what the count lines told, and the bytes all of them take with
// a record around each, as the host's log writes them.
class PeerLinesSeen {
 public:
  enum Family { kConnections, kGreetings, kPackets, kFamilies };
  struct Seen {
    std::uint64_t one_by_one = 0;
    std::uint64_t counted = 0;
    std::uint64_t All() const { return one_by_one + counted; }
  };

  orbion_platform::cirraipc::LogSink Sink() {
    return [this](const char*, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_ += orbion_platform::LineBudget::WrittenBytes(line.size());
      const std::size_t more = line.find(" more ");
      const bool count = more != std::string::npos && line.find("not logged") != std::string::npos;
      std::uint64_t told = 0;
      if (count) {
        const std::size_t begin = line.rfind(' ', more - 1);
        told = std::stoull(line.substr(begin == std::string::npos ? 0 : begin + 1, more));
      }
      Seen* family = nullptr;
      if (line.rfind("connected: ", 0) == 0 || line.rfind("disconnected: ", 0) == 0 ||
          (count && line.find("lines of connections") != std::string::npos)) {
        family = &seen_[kConnections];
      } else if (line.rfind("refused ", 0) == 0) {
        family = &seen_[kGreetings];
      } else if (line.rfind("from ", 0) == 0 || (count && line.find("packets refused") != std::string::npos)) {
        family = &seen_[kPackets];
      }
      if (family == nullptr) return;
      (count ? family->counted : family->one_by_one) += count ? told : 1;
    };
  }
  Seen Of(Family family) {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_[family];
  }
  std::uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  Seen seen_[kFamilies];
  std::uint64_t bytes_ = 0;
};

// Whoever connects does not decide how much the link logs: its refused
// connections, its connections and their ends and its refused packets are
// each logged while the endpoint's budget for them holds anything (32 KiB,
// then 1 MiB an hour), whichever connections they come on, then counted,
// and every count is told (at the keep-alives once the budget takes a line
// again, and at the stop). Counted per connection, 5,000 connections that
// closed at once wrote a line each, and a peer that connected again had
// five refused packets of each connection logged.
TEST_F(LinkBounds, WhatAPeerCausesIsLoggedWithinTheEndpointsBudgetAndTheRestCounted) {
  const std::string last = RawPacket(6, *orbion_platform::plist::EncodeKeyedArchive(Value(true)));
  const std::string without_archive = RawPacket(5, "");
  const std::string too_short("\x02\0\0\0\x05\x05", 6);
  const std::string past_budget = RawPacket(5, plist_shapes::DoublingArchive(18, 100));
  const struct {
    const char* name;
    std::size_t connections;  // each made anew after the one before closed
    bool greeted;
    std::string sends;         // on each connection
    std::uint64_t packets;     // refused on each
    std::uint64_t most_bytes;  // logged
  } cases[] = {
      {"3,000 bodies without an archive on one connection", 1, true, [&] {
         std::string stream;
         for (int i = 0; i < 3000; ++i) stream += without_archive;
         return stream;
       }(), 3000, 40 << 10},
      {"3,000 bodies too short for a command on one connection", 1, true, [&] {
         std::string stream;
         for (int i = 0; i < 3000; ++i) stream += too_short;
         return stream;
       }(), 3000, 40 << 10},
      {"3,000 archives past their budget on one connection", 1, true, [&] {
         std::string stream;
         for (int i = 0; i < 3000; ++i) stream += past_budget;
         return stream;
       }(), 3000, 40 << 10},
      {"5,000 connections that close without a greeting", 5000, false, "", 0, 64 << 10},
      {"1,000 connections again, each with 6 refused packets", 1000, true,
       without_archive + too_short + past_budget + without_archive + too_short + past_budget, 6, 96 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerLinesSeen seen;
    HostThread host;
    Recorder recorder;
    // The last message of each connection, after everything it refused.
    test_support::Counter lasts;
    recorder.on_event = [&lasts](const Event& event) {
      if (event.kind == "data" && event.cmd == 6 && event.payload) lasts.Increment();
    };
    Server server("cirraipc703", host.deliver());
    server.setDelegate(&recorder);
    server.setLogSink(seen.Sink());
    ASSERT_TRUE(server.start());
    const int port = EntryOf("cirraipc703").port;
    for (std::size_t i = 0; i < c.connections; ++i) {
      if (!c.greeted) {
        ASSERT_TRUE(RawConnect(port).valid());
        continue;
      }
      ScopedFd link = GreetedConnect("cirraipc703");
      ASSERT_TRUE(link.valid());
      ASSERT_TRUE(WriteAll(link.get(), c.sends + last));
      // Its last message read, so everything before it too; its end next.
      ASSERT_TRUE(lasts.WaitFor(i + 1, kFloodsEnd));
    }
    const std::uint64_t connections = c.greeted ? c.connections : 0;
    // Every refusal and every connection's end is logged or counted; the
    // counts come once the budget takes a line again (it owes at most a
    // line or two: a few seconds).
    EXPECT_TRUE(test_support::AwaitCondition([&] {
      return seen.Of(PeerLinesSeen::kPackets).All() == c.packets * c.connections &&
             seen.Of(PeerLinesSeen::kGreetings).All() == c.connections - connections &&
             seen.Of(PeerLinesSeen::kConnections).All() == 2 * connections;
    }));
    server.stop();
    EXPECT_EQ(seen.Of(PeerLinesSeen::kPackets).All(), c.packets * c.connections);
    EXPECT_EQ(seen.Of(PeerLinesSeen::kGreetings).All(), c.connections - connections);
    EXPECT_EQ(seen.Of(PeerLinesSeen::kConnections).All(), 2 * connections);
    EXPECT_LE(seen.Bytes(), c.most_bytes);
    // The first lines of each family are there, one by one.
    if (c.packets > 0) {
      EXPECT_GE(seen.Of(PeerLinesSeen::kPackets).one_by_one, 100u);
    }
    if (!c.greeted) {
      EXPECT_GE(seen.Of(PeerLinesSeen::kGreetings).one_by_one, 100u);
    }
    std::printf("[ %s ] %llu bytes logged\n", c.name, static_cast<unsigned long long>(seen.Bytes()));
  }
}

// A message without payload is charged to the hand-off too (its length and
// a message's fixed cost): while the host holds what it was handed, a peer
// that floods the link with empty bodies is held back by its socket (with
// nothing charged, the receiver read on and held 466 MiB of such messages
// after 16 MiB of them).
TEST_F(LinkBounds, MessagesWithoutPayloadAreChargedAndHoldTheReading) {
  using orbion_platform::cirraipc::internal::kMessageOverheadBytes;
  std::atomic<std::size_t> empty{0};
  std::atomic<bool> last{false};
  class Counter : public ServerDelegate {
   public:
    Counter(std::atomic<std::size_t>& empty, std::atomic<bool>& last) : empty_(empty), last_(last) {}
    void clientConnected(const std::string&) override {}
    void clientDisconnected(const std::string&, const std::string&) override {}
    void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd, const std::string&) override {
      if (cmd == 6 && payload) last_ = true;
      if (cmd == 5 && !payload) ++empty_;
    }

   private:
    std::atomic<std::size_t>& empty_;
    std::atomic<bool>& last_;
  } counter(empty, last);
  // Made before the host, whose last calls may run while the server goes.
  std::size_t handed_calls = 0;
  std::vector<std::size_t> empty_after_call;
  HostThread host;
  Server server("cirraipc704", host.deliver());
  server.setDelegate(&counter);
  server.setLogSink([](const char*, const std::string&) {});
  host.AfterEachCall([&] { empty_after_call.push_back(empty); });
  ASSERT_TRUE(server.start());
  host.Hold(true);
  ScopedFd link = GreetedConnect("cirraipc704");
  ASSERT_TRUE(link.valid());

  const std::string packet = RawPacket(5, "");
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += packet;
  const std::size_t buffered = KernelBufferBytes() + kMaxBodyBytes + (4u << 20);
  // Whole packets over and over: the stream stays in step with `packet`.
  const std::size_t written = WriteUntilStalled(link.get(), chunk, buffered + (8u << 20));
  EXPECT_LT(written, buffered) << "the link read on while its host held what it may";
  handed_calls = host.Handed();

  host.Hold(false);
  const std::size_t cut = written % packet.size();
  ASSERT_TRUE(WriteAll(link.get(), packet.substr(cut == 0 ? packet.size() : cut)));
  ASSERT_TRUE(WriteAll(link.get(), RawPacket(6, *orbion_platform::plist::EncodeKeyedArchive(Value(true)))));
  ASSERT_TRUE(test_support::AwaitCondition([&] { return last.load(); }, kFloodsEnd));
  ASSERT_TRUE(host.Drain());
  EXPECT_EQ(empty, (written + packet.size() - 1) / packet.size()) << "every message, once the host took them";
  ASSERT_GE(empty_after_call.size(), handed_calls);
  // The messages out while the host held them, within the hand-off's
  // 32 MiB by what each was charged.
  EXPECT_LE(empty_after_call[handed_calls - 1], (32u << 20) / (packet.size() - 4 + kMessageOverheadBytes));
}

// A peer that sends one packet at a time has each join the delivery out
// with the host: one hop to the host's thread for them all, in order (each
// packet alone was a round of reading and a call of its own). The host is
// held, so the delivery stays out; each packet is seen read by the line
// the link logs about it (its body holds no archive: refused, and handed
// over as no payload).
TEST_F(LinkBounds, PacketsThatComeOneAtATimeJoinTheDeliveryOutWithTheHost) {
  RecordedServer served("cirraipc705");
  auto& [host, recorder, log, server] = served;
  ASSERT_TRUE(server.start());
  host.Hold(true);
  ScopedFd link = GreetedConnect("cirraipc705");
  ASSERT_TRUE(link.valid());
  ASSERT_TRUE(test_support::AwaitCondition([&host = host] { return host.Handed() == 1; })) << "the connection's call";
  constexpr std::size_t kPackets = 5;
  for (std::size_t i = 0; i < kPackets; ++i) {
    ASSERT_TRUE(WriteAll(link.get(), RawPacket(static_cast<std::uint32_t>(100 + i), "")));
    ASSERT_TRUE(test_support::AwaitCondition(
        [&log = log, i] { return log.Count("payload of command " + std::to_string(100 + i)) == 1; }))
        << i;
  }
  EXPECT_EQ(host.Handed(), 1u) << "every packet joined the delivery out with the host";
  host.Hold(false);
  ASSERT_TRUE(recorder.WaitFor("data", kPackets));
  ASSERT_TRUE(host.Drain());
  const std::vector<Event> events = recorder.Events();
  ASSERT_EQ(events.size(), 1 + kPackets);
  EXPECT_EQ(events[0].kind, "connected");
  for (std::size_t i = 0; i < kPackets; ++i) {
    EXPECT_EQ(events[1 + i].cmd, 100 + i) << "in the order they came";
    EXPECT_FALSE(events[1 + i].payload);
  }
}

// A delegate that keeps the messages it was handed keeps their holds with
// them: the link counts them as out with the host, and stops reading once
// they take what it lets out, though the host ran every call; once the
// delegate lets them go, reading goes on (a delegate that kept a copy of
// each payload let the link read on: 32 MiB more each time). A message
// kept alone holds only its own charge, not its round's: the link reads
// on (a start kept with its round's hold held the reading until it ran).
TEST_F(LinkBounds, MessagesADelegateKeepsWithTheirHoldsHoldTheLinksReading) {
  class Keeper : public Recorder {
   public:
    explicit Keeper(std::size_t most) : most_(most) {}
    void didReceiveMessage(orbion_platform::cirraipc::ReceivedMessage message, const std::string& id) override {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() < most_) kept_.push_back(message);
      }
      didReceiveData(message.payload, message.cmd, id);
    }
    // Lets go of what it kept, and keeps nothing from now on.
    void LetGo() {
      std::lock_guard<std::mutex> lock(mutex_);
      most_ = 0;
      kept_.clear();
    }

   private:
    std::mutex mutex_;
    std::size_t most_;
    std::vector<orbion_platform::cirraipc::ReceivedMessage> kept_;
  };
  const struct {
    const char* name;
    std::size_t kept;  // the messages the delegate keeps, the first ones
    std::size_t data_bytes;
  } cases[] = {
      {"every message kept", SIZE_MAX, 1 << 20},
      {"the first message kept", 1, 16 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Keeper keeper(c.kept);
    HostThread host;
    Server server("cirraipc706", host.deliver());
    server.setDelegate(&keeper);
    server.setLogSink([](const char*, const std::string&) {});
    ASSERT_TRUE(server.start());
    ScopedFd link = GreetedConnect("cirraipc706");
    ASSERT_TRUE(link.valid());
    const std::string packet =
        RawPacket(5, *orbion_platform::plist::EncodeKeyedArchive(Value::DataOf(std::string(c.data_bytes, 'k'))));
    const std::size_t buffered = KernelBufferBytes() + kMaxBodyBytes + (4u << 20);
    const std::size_t written = WriteUntilStalled(link.get(), packet, buffered + (64u << 20));
    if (c.kept == SIZE_MAX) {
      EXPECT_LT(written, buffered) << "the link read on while its delegate kept what it may";
      ASSERT_TRUE(host.Drain());
      const std::size_t kept = keeper.Count("data");
      EXPECT_GT(kept, 0u);
      EXPECT_LE(kept, (32u << 20) / c.data_bytes) << "the messages kept, within the hand-off";
      keeper.LetGo();
    } else {
      EXPECT_GE(written, buffered + (64u << 20)) << "the link read on beside the message kept";
    }
    const std::size_t cut = written % packet.size();
    ASSERT_TRUE(WriteAll(link.get(), packet.substr(cut == 0 ? packet.size() : cut)));
    ASSERT_TRUE(WriteAll(link.get(), RawPacket(6, *orbion_platform::plist::EncodeKeyedArchive(Value(true)))));
    auto last = keeper.WaitFor("data", (written + packet.size() - 1) / packet.size() + 1, kFloodsEnd);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->cmd, 6u);
    server.stop();
    host.Stop();
    keeper.LetGo();
  }
}

}  // namespace
}  // namespace cirraipc_test
