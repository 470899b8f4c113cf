// The overlay on the offscreen platform: statistics shown with their texts
// and colours below the banner's place, the same statistics twice change
// nothing, the warning box, the debug line's key and its translated
// format, no user-id label for this channel, and the input-method widget at
// the game's caret.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPalette>

#include <cstdlib>
#include <limits>
#include <memory>

#include "CRInputWidget.h"
#include "Logic/Notice/GameNoticeBannerWidget.h"
#include "Logic/Notice/GameNoticeTexts.h"
#include "UI/GameWidgetView.h"
#include "crgame_test_application.h"
#include "marking_translator.h"

namespace {

using crgame::Dictionary;
using crgame::Value;

// Each test gets a fresh overlay inside a shown parent window. The parent owns the overlay, which
// is why nothing here deletes it.
class GameWidgetViewTest : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget, and the fixture's members are
  // widgets.
  static void SetUpTestSuite() { crgame_test::EnsureCRGameApplication(); }
  GameWidgetViewTest() {
    // No layout sizes the overlay, so both get 800 x 600 by hand. The root must be shown as well,
    // since isVisible() is false for a child of a hidden window.
    root_.resize(800, 600);
    widget_->resize(800, 600);
    root_.show();
  }
  // The timings are 1 to 6, all different, so a value put in the wrong field shows up in the debug
  // line.
  static Dictionary Statistic(int64_t rtt, int64_t bitrate, int64_t fps = 60) {
    return Dictionary{{"rtt", Value(rtt)},    {"bitrate", Value(bitrate)}, {"capture", Value(int64_t{1})},
                      {"encode", Value(int64_t{2})}, {"cache0", Value(int64_t{3})},  {"cache1", Value(int64_t{4})},
                      {"decode", Value(int64_t{5})}, {"render", Value(int64_t{6})},  {"fps", Value(fps)}};
  }
  QWidget root_;
  // Must stay declared after root_, whose address it takes when it is built.
  GameWidgetView* widget_ = new GameWidgetView(&root_);
};

TEST_F(GameWidgetViewTest, StatisticsShowWithTheirColoursAndTheWarningBoxForHighRoundTrips) {
  struct Case {
    int64_t rtt, bitrate;
    const char* rttText;
    const char* bitrateText;
    QColor colour;
    bool warning;
  };
  // The high round trip comes last on purpose: the warning box outlasts it by two seconds, so a
  // low row after it would still find the box visible.
  const Case cases[] = {
      {40, 12345678, "20 ", "12.3", QColor(255, 255, 255), false},
      {41, 250000000, "21 ", "250", QColor(255, 165, 0), false},
      {5000, 1000000, "999", "1.0", QColor(255, 0, 0), true},
  };
  for (const auto& c : cases) {
    widget_->updateStatistic(Statistic(c.rtt, c.bitrate));
    EXPECT_EQ(widget_->rttLabel()->text().toStdString(), c.rttText);
    EXPECT_EQ(widget_->bitrateLabel()->text().toStdString(), c.bitrateText);
    EXPECT_EQ(widget_->rttLabel()->palette().color(QPalette::WindowText), c.colour) << c.rtt;
    EXPECT_EQ(widget_->statisticTipsBox()->isVisible(), c.warning) << c.rtt;
  }
  EXPECT_EQ(widget_->userIdField(), nullptr);
}

// The flags 0x12010A are shift 0x20000 and command 0x100000 with 0x100 and the left keys' bits
// 0x02 and 0x08. With command alone the key is not taken, returns false and leaves the line
// hidden.
TEST_F(GameWidgetViewTest, TheDebugLineTogglesWithShiftCommandDAndShowsTheTimings) {
  EXPECT_FALSE(widget_->debugStatisticTip()->isVisible());
  EXPECT_FALSE(widget_->softwareKeyDown(2, 0x100108));
  EXPECT_FALSE(widget_->debugStatisticTip()->isVisible());
  EXPECT_TRUE(widget_->softwareKeyDown(2, 0x12010A));
  EXPECT_TRUE(widget_->debugStatisticTip()->isVisible());
  widget_->updateStatistic(Statistic(40, 1000000, 59));
  EXPECT_EQ(widget_->debugStatisticTip()->text().toStdString(),
            "Cap:1   Enc:2   Cache0:3   Cache1:4   Dec:5   Render:6   FPS:59 ");
  // The same statistics again change nothing.
  widget_->debugStatisticTip()->setText("kept");
  // An update that refilled the label would overwrite the marker text set just before.
  widget_->updateStatistic(Statistic(40, 1000000, 59));
  EXPECT_EQ(widget_->debugStatisticTip()->text().toStdString(), "kept");
  EXPECT_TRUE(widget_->softwareKeyDown(2, 0x12010A));
  EXPECT_FALSE(widget_->debugStatisticTip()->isVisible());
}

// The fixture's overlay was built before the translator existed, so the test makes a second one
// afterwards. The angle brackets mark text that went through the translator.
TEST_F(GameWidgetViewTest, TheDebugLinesFormatAndTheWarningAreTranslatedByTheirEnglishText) {
  crgame_test::MarkingTranslator translator({"GameWidgetView"});
  GameWidgetView* translated = new GameWidgetView(&root_);
  translated->resize(800, 600);
  // A child added to a window that is already shown stays hidden until it is shown itself.
  translated->show();
  EXPECT_EQ(translated->statisticTipsBox()->text(), "<The network is unstable>");
  EXPECT_TRUE(translated->softwareKeyDown(2, 0x12010A));
  translated->updateStatistic(Statistic(40, 1000000, 59));
  EXPECT_EQ(translated->debugStatisticTip()->text().toStdString(),
            "<Cap:1   Enc:2   Cache0:3   Cache1:4   Dec:5   Render:6   FPS:59 >");
}

// The statistics sit below where the maintenance banner shows.
TEST_F(GameWidgetViewTest, TheStatisticsLieBelowTheBanner) {
  widget_->updateStatistic(Statistic(40, 1000000));
  // Worked out from the scale of the current screen, so the check holds whatever size that screen
  // has.
  const int bannerBottom = crgame::kBannerTopMargin +
                           crgame::BannerMetricsForScale(crgame::BannerScale(
                               GameNoticeBannerWidget::MainScreenPhysicalSize())).height;
  EXPECT_GT(widget_->statisticLabelBox()->geometry().top(), bannerBottom);
  // QRect::center() rounds down to a whole pixel: a box 200 wide from x = 300 has its centre at
  // 399, hence the tolerance of 1.
  EXPECT_LE(std::abs(widget_->statisticLabelBox()->geometry().center().x() - 400), 1) << "centred";
  // The check above covers just the current screen's scale; this one asks for scale 3 directly,
  // where the row must lie more than 126 below the top margin.
  EXPECT_GT(crgame::FirstRowBelowBanner(3.0), crgame::kBannerTopMargin + 3 * 42);
}

TEST_F(GameWidgetViewTest, TheInputWidgetIsMadeOnceAndFollowsTheCaret) {
  // Before it is made, the game's input-method statuses change nothing.
  widget_->activateInputWidget(true);
  widget_->updateInputWidgetPosition(0.5, 0.5, 0.6);
  EXPECT_EQ(widget_->inputWidget(), nullptr);

  // The overlay needs a delegate to hand on, but no text is committed in this test.
  struct Commits : CRInputWidgetIMEDelegate {
    void commitImeText(const QString&) override {}
  };
  auto delegate = std::make_shared<Commits>();
  widget_->initInputWidget(delegate);
  CRInputWidget* input = widget_->inputWidget();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->parentWidget(), widget_);
  EXPECT_EQ(input->imeDelegate(), delegate);
  EXPECT_FALSE(input->isVisible());
  // A second call keeps the existing widget rather than making another.
  widget_->initInputWidget(delegate);
  EXPECT_EQ(widget_->inputWidget(), input);

  widget_->activateInputWidget(true);
  EXPECT_TRUE(input->isVisible());
  // Fractions of the 800 x 600 overlay from its top left: the widget's top
  // at the caret's top, as tall as the caret, its width its own.
  const double none = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y1, y2;
    QRect geometry;
  };
  // In the first row x is 0.25 * 800 = 200, the top 0.5 * 600 = 300 and the height 0.05 * 600 =
  // 30. The last two rows hold a value that is not finite, so the geometry of the second row must
  // remain; they rely on running after it.
  const Case cases[] = {
      {0.25, 0.5, 0.55, QRect(200, 300, 0, 30)},
      {0.0, 0.0, 0.1, QRect(0, 0, 0, 60)},
      {none, 0.2, 0.3, QRect(0, 0, 0, 60)},  // dropped
      {0.5, 0.2, std::numeric_limits<double>::infinity(), QRect(0, 0, 0, 60)},
  };
  for (const auto& c : cases) {
    widget_->updateInputWidgetPosition(c.x, c.y1, c.y2);
    EXPECT_EQ(input->geometry(), c.geometry) << c.x << " " << c.y1 << " " << c.y2;
  }
  // Deactivating hides the widget.
  widget_->activateInputWidget(false);
  EXPECT_FALSE(input->isVisible());
}

}  // namespace
