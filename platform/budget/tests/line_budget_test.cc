// A family's lines are written whole at an ordinary pace however long it
// lasts; a flood or a stream of connections gets the burst, then a line now
// and then with a count of those held back, within about 1 MiB an hour.
#include "line_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using orbion_platform::LineBudget;
using Clock = LineBudget::Clock;
using std::chrono::milliseconds;

const Clock::time_point kLinesStart = Clock::time_point() + std::chrono::hours(1);
constexpr std::size_t kCountLineBytes = 120;

struct Written {
  std::uint64_t lines = 0;   // of the family, written
  std::uint64_t counts = 0;  // count lines
  std::uint64_t told = 0;    // lines the count lines told of
  std::uint64_t bytes = 0;   // all of them
};

// `lines` of `bytes` each, `every` apart, as a caller writes them: a line
// admitted is written after the count of those held back before it, and
// both are charged; at the end the rest is told.
Written WriteLines(std::uint64_t lines, std::size_t bytes, Clock::duration every) {
  LineBudget budget(kLinesStart);
  Written written;
  Clock::time_point now = kLinesStart;
  for (std::uint64_t i = 0; i < lines; ++i, now += every) {
    if (!budget.Admit(now)) continue;
    std::size_t spent = bytes;
    if (auto tally = budget.TakeDue(now)) {
      ++written.counts;
      written.told += tally->Held();
      spent += kCountLineBytes;
    }
    ++written.lines;
    written.bytes += spent;
    budget.Spent(spent, now);
  }
  if (auto rest = budget.TakeRest()) {
    ++written.counts;
    written.told += rest->Held();
    written.bytes += kCountLineBytes;
  }
  EXPECT_EQ(budget.total(), lines);
  return written;
}

TEST(LineBudgetTest, OrdinaryLinesAreWrittenWholeAndAFloodWithinItsBytes) {
  const LineBudget::Terms terms;
  const double per_second = terms.bytes_per_hour / 3600;
  const struct {
    const char* name;
    std::uint64_t lines;
    std::size_t bytes;
    milliseconds every;
    bool whole;  // every line written, no count
  } cases[] = {
      // A channel status a second, each of its lines in a family of its own.
      {"a 250-byte line a second for 10 minutes", 600, 250, milliseconds(1000), true},
      {"a 280-byte line a second for 10 hours", 36000, 280, milliseconds(1000), true},
      // A connection now and then: its lines together.
      {"6 KiB of lines a minute for an hour", 60, 6 << 10, milliseconds(60000), true},
      {"a burst of 100 lines of 300 bytes at once", 100, 300, milliseconds(0), true},
      // Floods and streams of connections.
      {"5,000 refusals of 110 bytes at once", 5000, 110, milliseconds(0), false},
      {"5,000 refusals of 110 bytes, 1 ms apart", 5000, 110, milliseconds(1), false},
      {"10 lines of 200 bytes a second for an hour", 36000, 200, milliseconds(100), false},
      {"a 400-byte line a second for 3 hours", 10800, 400, milliseconds(1000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written written = WriteLines(c.lines, c.bytes, c.every);
    const double seconds = std::chrono::duration<double>(c.every * (c.lines - 1)).count();
    if (c.whole) {
      EXPECT_EQ(written.lines, c.lines);
      EXPECT_EQ(written.counts, 0u);
      continue;
    }
    // Every line held back is told; the bytes stay within the burst and
    // the rate, past which one line and its count may go.
    EXPECT_EQ(written.lines + written.told, c.lines);
    EXPECT_GT(written.counts, 0u);
    EXPECT_LE(static_cast<double>(written.bytes),
              terms.burst_bytes + per_second * seconds + 2 * static_cast<double>(c.bytes + kCountLineBytes));
    // And a line now and then once the burst is spent: at the rate.
    EXPECT_GE(static_cast<double>(written.bytes), terms.burst_bytes + per_second * seconds * 0.9 - 1);
  }
}

TEST(LineBudgetTest, ACountIsDueOnlyOnceTheBudgetTakesALineAgain) {
  LineBudget budget(kLinesStart, {1000, 3600});  // a byte a second
  ASSERT_TRUE(budget.Admit(kLinesStart));
  EXPECT_FALSE(budget.TakeDue(kLinesStart)) << "nothing held back";
  budget.Spent(1010, kLinesStart);  // 10 bytes in debt: 10 s
  EXPECT_NEAR(std::chrono::duration<double>(budget.OpenAt(kLinesStart) - kLinesStart).count(), 10.0, 1e-6);
  EXPECT_FALSE(budget.Admit(kLinesStart + std::chrono::seconds(1), 0));
  EXPECT_FALSE(budget.Admit(kLinesStart + std::chrono::seconds(2), 1));
  budget.Held(3);
  EXPECT_FALSE(budget.TakeDue(kLinesStart + std::chrono::seconds(9)));
  const auto due = budget.TakeDue(kLinesStart + std::chrono::seconds(11));
  ASSERT_TRUE(due);
  EXPECT_EQ(due->held[0], 4u);
  EXPECT_EQ(due->held[1], 1u);
  EXPECT_EQ(due->Held(), 5u);
  EXPECT_EQ(due->total, 6u);
  EXPECT_FALSE(budget.TakeRest()) << "told once";
  // Past the kinds: the last one.
  budget.Spent(2000, kLinesStart + std::chrono::seconds(11));
  EXPECT_FALSE(budget.Admit(kLinesStart + std::chrono::seconds(12), 9));
  const auto rest = budget.TakeRest();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->held[LineBudget::kMaxKinds - 1], 1u);
}

}  // namespace
