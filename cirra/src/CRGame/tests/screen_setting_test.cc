// The screen settings sheet on the offscreen platform: what it shows for
// the stored settings (and the stream's rate while the video adapts), what
// confirming stores for each way of using the video buttons and the combo
// boxes, and that closing it any other way stores nothing.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "CRConfiguration.h"
#include "UI/ScreenSettingWindowController.h"
#include "crgame_test_application.h"

namespace {

// Drives the real settings sheet by clicking its buttons and compares what it shows and stores
// with the shared CRConfiguration. That configuration outlives a single test, so each scenario
// calls Store before it shows a sheet and depends on nothing left by an earlier one. Show opens
// the fixture's own controller and keeps the code its callback reports, while the table of choices
// opens a new controller for each row.
class ScreenSettingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { crgame_test::EnsureCRGameApplication(); }
  static void Store(bool adaptive, std::pair<double, double> size, int64_t fps, bool statistics) {
    CRConfiguration& configuration = CRConfiguration::sharedInstance();
    configuration.setAutoGameAdaptive(adaptive);
    configuration.setFrameSize(size);
    configuration.setFps(fps);
    configuration.setShowStatisticWidget(statistics);
    // Fixed for all tests; the adaptive test relies on it when it expects the window button to be
    // checked.
    configuration.setIsFullScreen(false);
  }
  // The ASSERT needs a void function and leaves only this helper on failure, not the calling test.
  void Show() {
    controller_.showModalForWindow(nullptr, [this](int64_t code) { returnCode_ = code; });
    ASSERT_NE(controller_.window(), nullptr);
  }
  ScreenSettingWindowController controller_;
  // Empty until the sheet's callback runs, so comparing it with a code also fails if the sheet
  // never reported one.
  std::optional<int64_t> returnCode_;
};

TEST_F(ScreenSettingTest, WithAdaptiveVideoTheSheetShowsTheStreamsRateAndLocksTheChoices) {
  Store(true, {1280, 720}, 30, true);
  // 45 differs from the stored 30, so the "45fps" placeholder below can only come from this value.
  controller_.setStatisticFps(45);
  Show();
  EXPECT_TRUE(controller_.autoAdaptiveButton()->isChecked());
  EXPECT_TRUE(controller_.windowButton()->isChecked());
  EXPECT_TRUE(controller_.showWidgetButton()->isChecked());
  // With no current index a combo box displays its placeholder, which is 1920x1080 here although
  // 1280x720 is stored.
  EXPECT_EQ(controller_.frameComboButton()->currentIndex(), -1);
  EXPECT_EQ(controller_.frameComboButton()->placeholderText(), "1920x1080");
  EXPECT_EQ(controller_.fpsComboButton()->placeholderText(), "45fps");
  EXPECT_FALSE(controller_.frameComboButton()->isEnabled());
  EXPECT_FALSE(controller_.fpsComboButton()->isEnabled());
  // The confirming test picks 1280x720 and 30fps by this same index 1.
  EXPECT_EQ(controller_.frameComboButton()->itemText(1), "1280x720");
  EXPECT_EQ(controller_.fpsComboButton()->itemText(1), "30fps");
}

TEST_F(ScreenSettingTest, ConfirmingStoresTheChoicesMade) {
  struct Case {
    const char* name;
    bool adaptiveBefore;
    std::function<void(ScreenSettingWindowController&)> choose;
    bool adaptive;
    std::pair<double, double> size;
    int64_t fps;
  };
  // Changing the mode in either direction drops the stored 1280x720 at 30 for 1920x1080 at 60,
  // unless rows are picked afterwards; an untouched sheet keeps the stored pair.
  const Case cases[] = {
      {"untouched", false, [](ScreenSettingWindowController&) {}, false, {1280, 720}, 30},
      {"custom", true, [](ScreenSettingWindowController& c) { c.customAdaptiveButton()->click(); }, false,
       {1920, 1080}, 60},
      {"custom 1280x720 30fps", true,
       [](ScreenSettingWindowController& c) {
         c.customAdaptiveButton()->click();
         c.frameComboButton()->setCurrentIndex(1);
         c.fpsComboButton()->setCurrentIndex(1);
       },
       false, {1280, 720}, 30},
      {"adaptive", false, [](ScreenSettingWindowController& c) { c.autoAdaptiveButton()->click(); }, true,
       {1920, 1080}, 60},
  };
  for (const auto& c : cases) {
    Store(c.adaptiveBefore, {1280, 720}, 30, false);
    ScreenSettingWindowController controller;
    std::optional<int64_t> code;
    controller.showModalForWindow(nullptr, [&](int64_t returned) { code = returned; });
    ASSERT_NE(controller.window(), nullptr);
    EXPECT_EQ(controller.customAdaptiveButton()->isChecked(), !c.adaptiveBefore) << c.name;
    c.choose(controller);
    // Checked before OK: the combo boxes follow the mode just clicked, not the stored one.
    EXPECT_EQ(controller.frameComboButton()->isEnabled(), !c.adaptive) << c.name;
    // Stored as false, so one click turns it on and even the untouched row proves that OK stores
    // something.
    controller.showWidgetButton()->click();
    controller.okButton()->click();
    EXPECT_EQ(code, 1) << c.name;
    const CRConfiguration& configuration = CRConfiguration::sharedInstance();
    EXPECT_TRUE(configuration.showStatisticWidget()) << c.name;
    EXPECT_EQ(configuration.autoGameAdaptive(), c.adaptive) << c.name;
    EXPECT_EQ(configuration.frameSize(), c.size) << c.name;
    EXPECT_EQ(configuration.fps(), c.fps) << c.name;
  }
}

TEST_F(ScreenSettingTest, ClosingTheSheetOtherwiseStoresNothing) {
  Store(false, {1280, 720}, 30, false);
  Show();
  EXPECT_EQ(controller_.frameComboButton()->placeholderText(), "1280x720");
  EXPECT_EQ(controller_.fpsComboButton()->placeholderText(), "30fps");
  EXPECT_TRUE(controller_.frameComboButton()->isEnabled());
  // Both clicks leave the sheet different from the configuration, so a store on closing would show
  // up below.
  controller_.autoAdaptiveButton()->click();
  controller_.showWidgetButton()->click();
  controller_.window()->close();
  EXPECT_EQ(returnCode_, CRSheetWindowController::kReturnCodeAbort);
  const CRConfiguration& configuration = CRConfiguration::sharedInstance();
  EXPECT_FALSE(configuration.autoGameAdaptive());
  EXPECT_FALSE(configuration.showStatisticWidget());
  // The outer parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(configuration.frameSize(), (std::pair<double, double>{1280, 720}));
}

}  // namespace
