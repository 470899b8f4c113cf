// A connection's reading is paced by a budget of processor time, not by
// rests: ordinary traffic is read as soon as it comes and wakes the loop
// once a packet, a burst passes at once, and only a peer that keeps
// sending one small packet at a time faster than the budget refills waits,
// to have what came meanwhile read together. A table on a simulated clock
// (link_pace.h); a request-answer peer on a real link, never held by the
// count its connection tells (the rests made each of its packets wait 5 to
// 40 ms); and one beside connections that never greet, whose cost is not
// its own.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hold_count.h"
#include "link_engine.h"
#include "link_fixture.h"
#include "link_pace.h"
#include "link_recorder.h"
#include "loopback.h"
#include "processor_budget.h"
#include "test_support/waiters.h"

namespace cirraipc_test {
namespace {

using orbion_platform::ScopedFd;
using orbion_platform::cirraipc::internal::kMostHandOverSeconds;
using orbion_platform::cirraipc::internal::LinkPace;
using Clock = LinkPace::Clock;
using std::chrono::microseconds;

struct Drip {
  const char* name;
  microseconds every;     // a packet this often
  std::size_t packets;    // this many
  std::size_t bytes;      // each
  bool handed_over;       // its messages go to the host
  double round_seconds;   // what a round costs the I/O thread
  double packet_seconds;  // and each packet it reads
  // Expected: rounds that ended in debt (each wakes the loop once more)
  // at most, packets read later than they came at most, the longest a
  // packet waited at most.
  std::size_t paced_rounds_most;
  std::size_t late_most;
  microseconds longest_wait_most;
  // And at least this many packets to a round (1: each alone).
  double packets_per_round_least;
  // What it was charged stays within what the budget gives it.
  bool within_budget = true;
};

// The loop as the engine runs it: a connection is read as soon as a packet
// is there and it is not in debt; a round reads every packet come so far.
struct Outcome {
  std::size_t rounds = 0, paced_rounds = 0, late = 0;
  microseconds longest_wait{0};
  double charged = 0;
};

Outcome Play(const Drip& drip) {
  const Clock::time_point start = Clock::time_point() + std::chrono::hours(1);
  // The normal build's terms, whichever build runs the test.
  LinkPace pace(start, LinkPace::Terms());
  Outcome outcome;
  Clock::time_point free_at = start;  // not read before this
  std::size_t next = 0;
  while (next < drip.packets) {
    const Clock::time_point came = start + drip.every * static_cast<long>(next);
    const Clock::time_point round = std::max(came, free_at);
    std::size_t read = 0;
    while (next < drip.packets && start + drip.every * static_cast<long>(next) <= round) {
      const Clock::time_point at = start + drip.every * static_cast<long>(next);
      if (round > at) {
        ++outcome.late;
        outcome.longest_wait = std::max(outcome.longest_wait, std::chrono::duration_cast<microseconds>(round - at));
      }
      ++read;
      ++next;
    }
    const double cost = drip.round_seconds + drip.packet_seconds * static_cast<double>(read);
    outcome.charged += cost + (drip.handed_over ? std::min(cost / 2, kMostHandOverSeconds) : 0);
    free_at = pace.AfterRound(cost, drip.handed_over, read * drip.bytes, round);
    ++outcome.rounds;
    if (free_at > round) ++outcome.paced_rounds;
  }
  return outcome;
}

// A message of command 7 without payload (8 bytes).
std::string SmallPacket() {
  std::string packet;
  for (std::uint32_t v : {std::uint32_t{4}, std::uint32_t{7}}) {
    for (int i = 0; i < 4; ++i) packet.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  return packet;
}

// The link's engine alone, serving 127.0.0.1 to peers that give its key,
// each connection's reading on a budget of the test's terms: it counts the
// messages handed over and keeps the holds each open connection told.
class PacedEngine {
 public:
  explicit PacedEngine(orbion_platform::PeerBudget::Terms terms) : engine_(Handlers()) {
    engine_.PaceWith(terms);
    engine_.LimitWaiting(64);
    std::string error;
    listener_ = orbion_platform::cirraipc::internal::ListenLoopback(&port_, &error);
    if (!listener_.valid()) return;
    engine_.Watch(listener_.get(), [this] { AcceptAll(); });
    started_ = engine_.Start(&error);
  }
  ~PacedEngine() { engine_.Stop(); }
  PacedEngine(const PacedEngine&) = delete;
  PacedEngine& operator=(const PacedEngine&) = delete;

  bool started() const { return started_; }
  int port() const { return port_; }
  test_support::Counter& messages() { return messages_; }
  // A raw socket that gave the key: what follows is the link's wire.
  ScopedFd Greeted() const {
    ScopedFd fd = RawConnect(port_);
    return fd.valid() && WriteAll(fd.get(), kKey) ? std::move(fd) : ScopedFd();
  }
  // Stops the engine; the holds its open connections told.
  std::vector<orbion_platform::Holds> StopAndTell() {
    engine_.Stop();
    std::lock_guard<std::mutex> lock(told_mutex_);
    return told_;
  }

 private:
  using LinkEngine = orbion_platform::cirraipc::internal::LinkEngine;
  static inline const std::string kKey = std::string(32, 'k');

  LinkEngine::Handlers Handlers() {
    LinkEngine::Handlers handlers;
    handlers.messages = [this](const std::string&, std::vector<orbion_platform::cirraipc::internal::Message> messages) {
      for (std::size_t i = 0; i < messages.size(); ++i) messages_.Increment();
    };
    handlers.ended = [this](const std::string&, const orbion_platform::Holds& holds) {
      std::lock_guard<std::mutex> lock(told_mutex_);
      told_.push_back(holds);
    };
    return handlers;
  }
  // I/O thread: each connection must give the key before it is open.
  void AcceptAll() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      ScopedFd fd(accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) return;
      LinkEngine::Greeting greeting;
      greeting.expect = kKey;
      engine_.Adopt(std::move(fd), orbion_platform::cirraipc::internal::AddressText(peer), std::move(greeting));
    }
  }

  test_support::Counter messages_;
  std::mutex told_mutex_;
  std::vector<orbion_platform::Holds> told_;
  LinkEngine engine_;
  ScopedFd listener_;
  int port_ = 0;
  bool started_ = false;
};

TEST(LinkPaceTest, OrdinaryTrafficIsReadAtOnceAndOnlyAFloodWaits) {
  // A round of a small packet costs the I/O thread about 20 us on a
  // machine of its own, 60 us in a virtual machine (its wake-up most of
  // it); the host's wake-up for its messages as much again.
  const Drip cases[] = {
      // Each read once, and no wake-up more (the rests woke the loop
      // twice a packet).
      {"a status a second", microseconds(1000000), 60, 400, true, 60e-6, 5e-6, 0, 0, microseconds(0), 1},
      {"a drip of small packets, ten a second", microseconds(100000), 600, 8, true, 60e-6, 5e-6, 0, 0, microseconds(0), 1},
      {"channel data at a game's pace", microseconds(33000), 1000, 100, true, 60e-6, 5e-6, 0, 0, microseconds(0), 1},
      {"a command each 20 ms for 30 s", microseconds(20000), 1500, 8, true, 60e-6, 5e-6, 0, 0, microseconds(0), 1},
      // 100 messages, each its own round, 100 us apart: within the burst.
      {"an ordinary burst", microseconds(100), 100, 300, true, 60e-6, 5e-6, 0, 0, microseconds(0), 1},
      // A flood of small packets, once past the burst (half a second, 5 to
      // 10 s of these), is paced to the rate: they are read together, each
      // within some tens of milliseconds of its coming.
      {"8-byte packets 0.5 ms apart for 60 s", microseconds(500), 120000, 8, false, 60e-6, 1e-6, 120000, 120000,
       microseconds(40000), 5},
      {"8-byte packets 5 ms apart for 60 s", microseconds(5000), 12000, 8, false, 60e-6, 1e-6, 12000, 12000,
       microseconds(40000), 1},
      {"channel data 2 ms apart for 60 s", microseconds(2000), 30000, 330, true, 60e-6, 5e-6, 30000, 30000,
       microseconds(40000), 3},
      // Large messages pay by their bytes: 64 KiB 2 ms apart, each
      // costing 1 ms to decode, are read as they come.
      {"64 KiB messages 2 ms apart", microseconds(2000), 2000, 65536, true, 60e-6, 1000e-6, 0, 0, microseconds(0), 1},
      // Each costing ten times what its bytes earn (an instrumented build):
      // read a round each 40 ms at most, never held for minutes.
      {"64 KiB messages 2 ms apart, slow to decode", microseconds(2000), 2000, 65536, true, 60e-6, 40000e-6, 2000, 2000,
       microseconds(40000), 5, false},
  };
  for (const Drip& drip : cases) {
    const Outcome outcome = Play(drip);
    std::printf("%s: rounds %zu paced %zu late %zu longest %lld us charged %.4f\n", drip.name, outcome.rounds,
                outcome.paced_rounds, outcome.late, static_cast<long long>(outcome.longest_wait.count()), outcome.charged);
    EXPECT_LE(outcome.paced_rounds, drip.paced_rounds_most) << drip.name;
    EXPECT_LE(outcome.late, drip.late_most) << drip.name;
    EXPECT_LE(outcome.longest_wait, drip.longest_wait_most) << drip.name;
    EXPECT_GE(static_cast<double>(drip.packets) / static_cast<double>(outcome.rounds), drip.packets_per_round_least)
        << drip.name;
    if (!drip.within_budget) continue;
    // What it may cost: the burst, the time's refill and the bytes'.
    const double seconds = std::chrono::duration<double>(drip.every * static_cast<long>(drip.packets)).count();
    const auto terms = LinkPace::Terms();
    EXPECT_LE(outcome.charged, terms.burst + terms.per_second * seconds +
                                   terms.per_byte * static_cast<double>(drip.bytes * drip.packets) +
                                   2 * (drip.round_seconds + drip.packet_seconds * 1000))
        << drip.name;
  }
}

// A peer that sends its next packet once the last one was handed to the
// host is read at once each time: an exchange of 30 such packets, within
// the budget's burst, never held (the rests made each wait 5 to 40 ms).
// The connection tells its holds when it ends.
TEST_F(LinkTest, ARequestAnswerPeersPacketsAreReadAtOnce) {
  RecordedServer served("cirraipc706");
  auto& [host, recorder, log, server] = served;
  ASSERT_TRUE(server.start());
  ScopedFd link = GreetedConnect("cirraipc706");
  ASSERT_TRUE(link.valid());
  ASSERT_TRUE(recorder.WaitFor("connected"));
  const std::string packet = SmallPacket();
  constexpr std::size_t kPackets = 30;
  for (std::size_t i = 1; i <= kPackets; ++i) {
    ASSERT_TRUE(WriteAll(link.get(), packet));
    ASSERT_TRUE(recorder.WaitFor("data", i)) << "packet " << i;
  }
  link.Reset();
  ASSERT_TRUE(recorder.WaitFor("disconnected"));
  const std::optional<orbion_platform::Holds> holds = orbion_platform::ReadHolds(log.Text(), "[LinkPace]cirraipc706");
  ASSERT_TRUE(holds) << "the connection's line";
  EXPECT_EQ(holds->times, 0u) << "held for " << holds->total.count() << " ns";
}

// Anyone on the machine may connect to the link and never greet it: the
// link's thread pays for each such connection (its accept, its refusal),
// and that is no other connection's to pay. 10,000 of them, made one after
// the other beside a peer that asks and waits for an answer after every
// 50 of them, never hold the peer's connection (each round was charged what
// the loop had spent since the last: the greetings before it too). Its
// budget a tenth of the link's burst, so that what its own 200 rounds cost
// stays far within it and what the greetings cost does not.
TEST_F(LinkTest, ConnectionsThatNeverGreetDoNotPaceAnotherConnection) {
  PacedEngine paced(orbion_platform::ProcessorTermsOfThisBuild({0.05, 0.01, 1.0 / (16u << 20)}));
  ASSERT_TRUE(paced.started());
  ScopedFd link = paced.Greeted();
  ASSERT_TRUE(link.valid());
  const std::string packet = SmallPacket();
  constexpr std::size_t kOthers = 10000, kEvery = 50;
  for (std::size_t round = 1; round <= kOthers / kEvery; ++round) {
    for (std::size_t i = 0; i < kEvery; ++i) {
      ASSERT_TRUE(RawConnect(paced.port()).valid());  // closed at once, without a word
    }
    ASSERT_TRUE(WriteAll(link.get(), packet));
    ASSERT_TRUE(paced.messages().WaitFor(round)) << "packet " << round;
  }
  const std::vector<orbion_platform::Holds> told = paced.StopAndTell();
  ASSERT_EQ(told.size(), 1u) << "the peer's connection alone was open";
  EXPECT_EQ(told.front().times, 0u) << "held for " << told.front().total.count() << " ns";
}

// A peer that asks and waits for each answer as fast as it goes, past a
// budget a few of its rounds empty and whose rate is less than they take
// (2% of a core, in every build), is held: each of its packets then waits
// until its last round is paid. (With the link's burst of half a second,
// thousands of such rounds pass unheld.)
TEST_F(LinkTest, APeerPastItsBudgetIsHeld) {
  PacedEngine paced({0.0001 * orbion_platform::kProcessorTimeFactor, 0.02, 0});
  ASSERT_TRUE(paced.started());
  ScopedFd link = paced.Greeted();
  ASSERT_TRUE(link.valid());
  const std::string packet = SmallPacket();
  constexpr std::size_t kPackets = 50;
  for (std::size_t i = 1; i <= kPackets; ++i) {
    ASSERT_TRUE(WriteAll(link.get(), packet));
    ASSERT_TRUE(paced.messages().WaitFor(i, kFloodsEnd)) << "packet " << i;
  }
  const std::vector<orbion_platform::Holds> told = paced.StopAndTell();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_GT(told.front().times, 0u);
}

}  // namespace
}  // namespace cirraipc_test
