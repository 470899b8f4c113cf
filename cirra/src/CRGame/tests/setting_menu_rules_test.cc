// The setting menu's arithmetic from tables: its scale from the main
// screen's width (none at all included), where it opens beside the button,
// the button's drag clamp, the scaled rows' hit tests, the button's round
// shape and the row count of each window mode.

#include <gtest/gtest.h>

#include "UI/SettingMenuRules.h"

namespace {

TEST(SettingMenuRules, TheMenuScalesWithTheMainScreensWidthAndNeverToNothing) {
  struct Case {
    double width, scale;
  };
  const Case cases[] = {{2880, 1.0}, {1440, 1.0}, {1152, 0.8}, {720, 0.5}, {0, 1.0}, {-5, 1.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(crgame::MenuScaleOf(c.width), c.scale) << c.width;
    EXPECT_DOUBLE_EQ(crgame::kMenuWidth * crgame::MenuScaleOf(c.width), 190 * c.scale) << c.width;
  }
}

TEST(SettingMenuRules, TheMenuOpensBesideTheButtonsCentreWhereItFits) {
  struct Case {
    QRectF button;
    QSizeF menu;
    double superWidth;
    QPointF origin;
  };
  const Case cases[] = {
      // Room to the right and below the centre: right and downward.
      {{100, 500, 40, 40}, {190, 200}, 800, {120, 320}},
      // Near the right edge: to the left.
      {{700, 500, 40, 40}, {190, 200}, 800, {530, 320}},
      // Exactly touching the right edge does not fit.
      {{590, 500, 40, 40}, {190, 200}, 800, {420, 320}},
      // Near the bottom: upward from the centre.
      {{100, 60, 40, 40}, {190, 200}, 800, {120, 80}},
      // Before the menu has a size.
      {{100, 60, 40, 40}, {0, 0}, 800, {120, 80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crgame::SettingMenuOrigin(c.button, c.button.width(), c.menu, c.superWidth), c.origin)
        << c.button.x() << "," << c.button.y();
  }
}

TEST(SettingMenuRules, ADragKeepsTheButtonInsideTheOverlay) {
  const QSizeF button(40, 40), overlay(800, 600), offset(10, 15);
  struct Case {
    QPointF point, origin;
  };
  const Case cases[] = {
      {{300, 200}, {290, 185}}, {{-50, 200}, {0, 185}},   {{5000, 200}, {760, 185}},
      {{300, -9}, {290, 0}},    {{300, 9000}, {290, 560}}, {{-1, 9000}, {0, 560}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crgame::DraggedButtonOrigin(c.point, offset, button, overlay), c.origin) << c.point.x();
  }
  // An overlay smaller than the button pins it at its corner.
  EXPECT_EQ(crgame::DraggedButtonOrigin({30, 30}, offset, button, {20, 20}), QPointF(0, 0));
}

TEST(SettingMenuRules, RowHitTestsFollowTheScaledRows) {
  // The second of five rows (bottom-left coordinates of the natural menu).
  const QRectF row(0, 120, 190, 40);
  struct Case {
    QPointF point;
    double scale;
    bool hit;
  };
  const Case cases[] = {
      {{10, 130}, 1.0, true},  {{189, 159}, 1.0, true}, {{10, 160}, 1.0, false}, {{190, 130}, 1.0, false},
      {{10, 96}, 0.8, true},   {{151, 127}, 0.8, true}, {{152, 100}, 0.8, false}, {{10, 128}, 0.8, false},
      {{10, 130}, 0.8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crgame::PointInMenuRow(c.point, row, c.scale), c.hit) << c.point.x() << "," << c.point.y() << " @"
                                                                     << c.scale;
  }
}

TEST(SettingMenuRules, TheButtonsShapeIsRoundAndTheRowsFollowTheWindowsMode) {
  const QRectF bounds(0, 0, 40, 40);
  EXPECT_TRUE(crgame::PointInRoundedRect({20, 20}, bounds, 20, 20));
  EXPECT_TRUE(crgame::PointInRoundedRect({20, 1}, bounds, 20, 20));
  EXPECT_FALSE(crgame::PointInRoundedRect({2, 2}, bounds, 20, 20));
  EXPECT_FALSE(crgame::PointInRoundedRect({39, 39}, bounds, 20, 20));

  EXPECT_EQ(crgame::NumberOfRowsInSetting(crgame::WindowStyleMaskOf(false)), 5);
  EXPECT_EQ(crgame::NumberOfRowsInSetting(crgame::WindowStyleMaskOf(true)), 4);
  EXPECT_NE(crgame::WindowStyleMaskOf(false), 0u);
  EXPECT_EQ(crgame::QtRectOfBottomLeft({20, 60, 40, 40}, 600), QRectF(20, 500, 40, 40));
  EXPECT_EQ(crgame::QtRectOfBottomLeft(crgame::QtRectOfBottomLeft({20, 60, 40, 40}, 600), 600),
            QRectF(20, 60, 40, 40));
}

}  // namespace
