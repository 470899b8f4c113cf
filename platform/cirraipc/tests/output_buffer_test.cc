// The output queue of a connection against a peer that reads steadily but
// never lets it run dry: what it holds stays bounded by what waits; and
// the storage a burst took is given back once it is taken.

#include "output_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace orbion_platform::cirraipc::internal {
namespace {

TEST(OutputBufferTest, ASteadyReaderKeepsTheQueueBounded) {
  struct Case {
    const char* name;
    std::size_t first;  // the first write
    std::size_t each;   // every later write
    std::size_t taken;  // what the peer reads each round
    int rounds;
  };
  const Case cases[] = {
      {"status reports", 200, 200, 199, 20000},
      {"channel data", 16 * 1024, 16 * 1024, 16 * 1024 - 3, 2000},
      {"a large first message, then small ones", 4 << 20, 300, 300, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputBuffer out;
    std::string sent, taken;
    char next = 'a';
    for (int round = 0; round < c.rounds; ++round) {
      std::string bytes(round == 0 ? c.first : c.each, next);
      next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      out.Append(bytes);
      sent += bytes;
      const std::size_t n = std::min(out.WaitingBytes(), c.taken);
      taken += out.Waiting().substr(0, n);
      out.Consumed(n);
      // Without dropping what was sent, this grows with every round.
      ASSERT_LE(out.HeldBytes(), 2 * out.WaitingBytes() + 64 * 1024 + c.each) << round;
    }
    EXPECT_FALSE(out.Empty()) << "the queue never ran dry";
    EXPECT_EQ(taken + std::string(out.Waiting()), sent) << "every byte in order, once";
    out.Consumed(out.WaitingBytes());
    EXPECT_TRUE(out.Empty());
    EXPECT_EQ(out.HeldBytes(), 0u);
  }
}

// A burst that waited for a slow peer (up to 64 MiB may) leaves no storage
// of its size behind once the peer has taken it, whether the queue ran dry
// or some still waits; a small queue keeps its storage for the next
// messages.
TEST(OutputBufferTest, ABurstGivesItsStorageBackOnceTaken) {
  constexpr std::size_t kBurst = 16 << 20;
  constexpr std::size_t kChunk = 64 * 1024;  // what the socket takes at a time
  constexpr std::size_t kSmallEnough = 1 << 20;
  struct Case {
    const char* name;
    std::size_t burst;
    std::size_t left;  // bytes still waiting at the end
  };
  const Case cases[] = {
      {"a burst, taken whole", kBurst, 0},
      {"a burst, taken but for a status report", kBurst, 200},
      {"the largest burst, taken but for 65 KiB", 64 << 20, 65 * 1024},
      {"the largest burst, taken but for 300 KiB", 64 << 20, 300 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputBuffer out;
    out.Append(std::string(c.burst, 'b'));
    out.Append(std::string(c.left, 's'));
    ASSERT_GE(out.CapacityBytes(), c.burst + c.left);
    while (out.WaitingBytes() > c.left) out.Consumed(std::min(kChunk, out.WaitingBytes() - c.left));
    EXPECT_EQ(out.Waiting(), std::string(c.left, 's'));
    EXPECT_LE(out.CapacityBytes(), kSmallEnough);
  }

  OutputBuffer out;
  out.Append(std::string(16 * 1024, 'c'));
  const std::size_t steady = out.CapacityBytes();
  out.Consumed(out.WaitingBytes());
  EXPECT_EQ(out.CapacityBytes(), steady) << "a small queue keeps its storage";
}

}  // namespace
}  // namespace orbion_platform::cirraipc::internal
