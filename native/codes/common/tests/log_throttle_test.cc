// A family of lines is written while its budget of log bytes holds
// anything, charged with what its lines really took, then counted; a line
// held back evaluates nothing.
#include "log_throttle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log_utils.h"

namespace {

using common::LogThrottle;

TEST(LogThrottleTest, LinesAreWrittenWhileTheBudgetHoldsAnythingThenCounted) {
  // 2,000 bytes at once, then a byte a second: nothing refills in the test.
  LogThrottle throttle({2000, 3600});
  const std::string text(150, 'x');
  int written = 0;
  int tells = 0;
  for (int i = 0; i < 100; ++i) {
    const bool logged = throttle.Log(
        1, [&] { LOG_ERROR("[Test]refused {}: {}", i, text); }, [&](const LogThrottle::Tally&) { ++tells; });
    if (logged) ++written;
  }
  // Each line is its text and its prefix (about 230 bytes): charged as
  // written, so the budget takes about nine.
  EXPECT_GE(written, 6);
  EXPECT_LE(written, 10);
  EXPECT_EQ(tells, 0) << "nothing held back before the last line written";
  throttle.TellDue([&](const LogThrottle::Tally&) { ++tells; });
  EXPECT_EQ(tells, 0) << "not due while the budget is in debt";
  std::optional<LogThrottle::Tally> rest;
  throttle.TellRest([&](const LogThrottle::Tally& tally) { rest = tally; });
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->held[1], static_cast<uint64_t>(100 - written));
  EXPECT_EQ(rest->total, 100u);
}

TEST(LogThrottleTest, HeldLinesEvaluateNothingAndMetersCountWhatIsWritten) {
  int evaluated = 0;
  auto argument = [&] {
    ++evaluated;
    return 7;
  };
  log_detail::LineMeter outer;
  std::size_t inner_bytes = 0;
  {
    log_detail::LineMeter inner;
    LOG_TRACE("[Test]written {}", argument());
    inner_bytes = inner.bytes();
    {
      log_detail::HeldLines held;
      LOG_TRACE("[Test]held {}", argument());
      LOG_ERROR("[Test]held too {}", argument());
      EXPECT_EQ(held.lines(), 2u);
    }
  }
  EXPECT_EQ(evaluated, 1);
  EXPECT_GT(inner_bytes, std::string("[Test]written 7").size());
  EXPECT_EQ(outer.bytes(), inner_bytes) << "the inner meter's bytes go to the outer one";
}

}  // namespace
