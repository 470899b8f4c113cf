// Commands the parent may repeat at will run at most once in a spacing:
// one asked for sooner waits, and the newest waiting one is the one that
// runs.
#include "Logic/PacedCall.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

#include "crgame_test_application.h"
#include "test_support/waiters.h"

namespace {

using namespace std::chrono_literals;

TEST(PacedCallTest, ACallWithinTheSpacingWaitsAndTheNewestReplacesTheOneWaiting) {
  crgame_test::EnsureCRGameApplication();
  std::vector<int> ran;
  {
    crgame::PacedCall paced(1h);
    for (int call = 1; call <= 3; ++call) paced.run([&ran, call] { ran.push_back(call); });
    EXPECT_EQ(ran, std::vector<int>{1}) << "the first at once, the others wait";
    EXPECT_TRUE(paced.waiting());
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, std::vector<int>{1}) << "a call still waiting when its pacing goes never runs";

  // Without a spacing every call runs at once; with one, the waiting call
  // runs once it has passed (the newest of those asked for).
  ran.clear();
  crgame::PacedCall unpaced(0ms);
  for (int call = 1; call <= 3; ++call) unpaced.run([&ran, call] { ran.push_back(call); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  ran.clear();
  crgame::PacedCall paced(20ms);
  paced.run([&ran] { ran.push_back(1); });
  paced.run([&ran] { ran.push_back(2); });
  EXPECT_TRUE(test_support::AwaitCondition([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ran.size() == 2;
  }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(paced.waiting());
}

}  // namespace
