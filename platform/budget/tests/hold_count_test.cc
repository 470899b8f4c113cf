// What a place tells of its holds is read back whole, summed over the
// lines that name it, and only those.
#include "hold_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using orbion_platform::DescribeHolds;
using orbion_platform::HoldCount;
using orbion_platform::Holds;
using orbion_platform::ReadHolds;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(HoldCountTest, CountsEachHoldAndItsTimeFromAnyThread) {
  HoldCount count;
  EXPECT_EQ(count.Read().times, 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) count.Held(microseconds(3));
    });
  }
  // Joining first makes the threads' relaxed additions visible to the reads below.
  for (auto& thread : threads) thread.join();
  // A hold that lasted no time (a clock read backwards) adds none.
  count.Held(nanoseconds(-5));
  // Four threads of 1,000 holds, and the negative one, which still counts as a hold.
  EXPECT_EQ(count.Read().times, 4001u);
  // 4,000 holds of 3 microseconds; the negative one adds no time.
  EXPECT_EQ(count.Read().total, microseconds(12000));
}

// Feeds lines from DescribeHolds, alone or amid other text, to ReadHolds and compares the sums.
TEST(HoldCountTest, WhatIsWrittenIsReadBack) {
  struct Case {
    const char* name;
    std::string text;
    const char* place;
    bool found;
    Holds holds;
  };
  const std::string socket = DescribeHolds("[Socket]ui", {2, microseconds(1500)});
  // Default Holds still give a full line, "0 times for 0.000 ms", so it must read back as found
  // with zeros.
  const std::string none = DescribeHolds("[Socket]ui", {});
  // The line cut short loses its last four characters and ends in "1.50": two decimals where three
  // are required, so nothing is read from it.
  const Case cases[] = {
      {"one line", socket, "[Socket]ui", true, {2, microseconds(1500)}},
      {"nothing held is said too", none, "[Socket]ui", true, {0, nanoseconds(0)}},
      {"each connection's line adds up", "a\n" + socket + "\nb\n" + socket + "\n", "[Socket]ui", true,
       {4, microseconds(3000)}},
      {"another place's line is not counted", DescribeHolds("[Socket]gs", {7, microseconds(1)}), "[Socket]ui", false,
       {}},
      {"no line", "[Socket]ui said nothing of holds", "[Socket]ui", false, {}},
      {"a line cut short is not read", socket.substr(0, socket.size() - 4), "[Socket]ui", false, {}},
      {"below a microsecond is not kept", DescribeHolds("p", {1, nanoseconds(999)}), "p", true, {1, nanoseconds(0)}},
      {"long holds", DescribeHolds("p", {1, std::chrono::hours(3)}), "p", true, {1, std::chrono::hours(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ReadHolds(c.text, c.place);
    // Stops the test on a mismatch, so the values below are compared only where a result was
    // expected and found.
    ASSERT_EQ(read.has_value(), c.found) << c.text;
    if (!read) continue;
    EXPECT_EQ(read->times, c.holds.times);
    EXPECT_EQ(read->total, c.holds.total);
  }
  // Pins the exact wording, since the round trips above would still pass if writer and reader
  // changed together.
  EXPECT_EQ(socket, "[Socket]ui held its peer 2 times for 1.500 ms");
}

}  // namespace
