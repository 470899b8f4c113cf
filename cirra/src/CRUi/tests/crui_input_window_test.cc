// The input widget in a real window on a private X display: keys typed with
// xdotool reach the recording game view that holds it; a composition sent as
// an input-method event commits once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crui_probe_driver.h"
#include "test_support/waiters.h"
#include "test_support/x_display.h"

namespace {

std::vector<std::string> Keys(ProbeDriver& driver) {
  std::vector<std::string> keys;
  for (const auto& l : driver.probe().LinesWhere(test_support::MemberIs("event", "key"))) {
    keys.push_back(l["text"].asString());
  }
  return keys;
}

TEST(CRInputWidgetWindowTest, TypedKeysReachTheGameViewAndACompositionCommitsOnce) {
  test_support::XDisplay x;
  ProbeDriver driver;
  ASSERT_TRUE(driver.probe().WaitForLine(test_support::MemberIs("event", "started")));
  driver.Send("input");
  const std::string view = x.WaitForWindow("game-view");
  x.Activate(view);
  ASSERT_TRUE(driver.Sync());

  x.Xdotool({"type", "--delay", "20", "ab1"});
  x.Xdotool({"key", "Return"});
  ASSERT_TRUE(test_support::AwaitCondition([&] { return Keys(driver).size() >= 4; }));
  EXPECT_EQ(Keys(driver), (std::vector<std::string>{"a", "b", "1", "\r"}));
  ASSERT_TRUE(driver.Sync());
  EXPECT_TRUE(driver.probe().LinesWhere(test_support::MemberIs("event", "commit")).empty());

  driver.Send("compose nihao 你好");
  const auto composing = driver.probe().WaitForLine(test_support::MemberIs("event", "composing"));
  ASSERT_TRUE(composing);
  EXPECT_GT((*composing)["width"].asInt(), 10);
  const auto composed = driver.probe().WaitForLine(test_support::MemberIs("event", "composed"));
  ASSERT_TRUE(composed);
  EXPECT_EQ((*composed)["width"].asInt(), 0);
  ASSERT_TRUE(driver.Sync());
  const auto commits = driver.probe().LinesWhere(test_support::MemberIs("event", "commit"));
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0]["text"].asString(), "你好");
  EXPECT_EQ(Keys(driver).size(), 4u);  // the composition sent no key
}

}  // namespace
