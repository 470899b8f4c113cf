// The game cursor: its rules from tables (pointer targets, hot spots), and
// the cursor view on the offscreen platform: which cursor shows, a hot spot
// kept inside its image, a failed update that keeps the old cursor, and
// pointer moves that are dropped, kept inside the view, or wait for the
// cursor to show.

#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QWidget>

#include <cmath>
#include <limits>

#include "UI/GameCursorRules.h"
#include "UI/GameCursorView.h"
#include "crgame_test_application.h"

namespace {

using crgame::PixelPoint;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GameCursorRules, AMoveLandsOnAPixelOfTheViewAndWhatIsNoNumberIsDropped) {
  struct Case {
    double x, y;
    std::optional<PixelPoint> target;
  };
  const Case cases[] = {
      {0.5, 0.25, PixelPoint{400, 150}}, {0, 0, PixelPoint{0, 0}},       {1, 1, PixelPoint{799, 599}},
      {-3, 7, PixelPoint{0, 599}},       {1e300, -1e300, PixelPoint{799, 0}},
      {kNaN, 0.5, std::nullopt},         {0.5, kNaN, std::nullopt},     {kInf, 0.5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::CursorMoveTarget(c.x, c.y, 800, 600), c.target) << c.x << "," << c.y;
  EXPECT_EQ(crgame::CursorMoveTarget(0.5, 0.5, 0, 600), std::nullopt);
}

TEST(GameCursorRules, AHotSpotIsKeptInsideItsImage) {
  struct Case {
    double x, y;
    std::optional<PixelPoint> hotSpot;
  };
  const Case cases[] = {
      {3, 4, PixelPoint{3, 4}},     {31, 31, PixelPoint{31, 31}}, {32, 40, PixelPoint{31, 31}},
      {-1, -5, PixelPoint{0, 0}},   {2.7, 0.2, PixelPoint{2, 0}}, {kInf, -kInf, PixelPoint{31, 0}},
      {kNaN, 1, std::nullopt},      {1, kNaN, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::ClampHotSpot(c.x, c.y, 32, 32), c.hotSpot) << c.x << "," << c.y;
  EXPECT_EQ(crgame::ClampHotSpot(1, 1, 0, 32), std::nullopt);
}

class GameCursorViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { crgame_test::EnsureCRGameApplication(); }
  GameCursorViewTest() {
    root_.setGeometry(100, 50, 800, 600);
    root_.show();
  }
  static QImage Image(Qt::GlobalColor colour) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
  }
  QWidget root_;
  GameCursorView* view_ = new GameCursorView(&root_);
};

TEST_F(GameCursorViewTest, TheGameCursorShowsWhileCapturedAndVisibleAndTheArrowWhileReleased) {
  view_->setGeometry(0, 0, 800, 600);
  // Invisible before the game's first image.
  EXPECT_EQ(root_.cursor().shape(), Qt::BlankCursor);
  view_->updateGameCursorVisibility(true);
  EXPECT_EQ(root_.cursor().shape(), Qt::BlankCursor);

  ASSERT_TRUE(view_->updateGameCursorImage(Image(Qt::red), 40, -2));
  EXPECT_EQ(root_.cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(root_.cursor().hotSpot(), QPoint(31, 0));
  // A hot spot that is no number: refused, the cursor stays.
  EXPECT_FALSE(view_->updateGameCursorImage(Image(Qt::blue), kNaN, 1));
  EXPECT_FALSE(view_->updateGameCursorImage(QImage(), 1, 1));
  EXPECT_EQ(root_.cursor().hotSpot(), QPoint(31, 0));

  view_->updateGameCursorVisibility(false);
  EXPECT_EQ(root_.cursor().shape(), Qt::BlankCursor);
  view_->switchToSystemCursor();
  EXPECT_EQ(root_.cursor().shape(), Qt::ArrowCursor);
  // Stored while released, shown when the game cursor comes back.
  ASSERT_TRUE(view_->updateGameCursorImage(Image(Qt::green), 5, 6));
  EXPECT_EQ(root_.cursor().shape(), Qt::ArrowCursor);
  view_->switchToGameCursor(true);
  EXPECT_EQ(root_.cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(root_.cursor().hotSpot(), QPoint(5, 6));
}

TEST_F(GameCursorViewTest, PointerMovesStayInsideTheViewAndWaitWhileTheCursorIsHidden) {
  view_->setGeometry(0, 0, 800, 600);
  const QPoint origin = view_->mapToGlobal(QPoint(0, 0));
  QCursor::setPos(origin + QPoint(10, 10));
  ASSERT_EQ(QCursor::pos(), origin + QPoint(10, 10));

  view_->moveGameCursorToPoint(0.5, 0.25);
  EXPECT_EQ(QCursor::pos(), origin + QPoint(400, 150));
  view_->moveGameCursorToPoint(kNaN, 0.5);
  EXPECT_EQ(QCursor::pos(), origin + QPoint(400, 150));
  view_->moveGameCursorToPoint(7, -7);
  EXPECT_EQ(QCursor::pos(), origin + QPoint(799, 0));

  view_->updateGameCursorVisibility(false);
  view_->moveGameCursorToPoint(0, 1);
  EXPECT_EQ(QCursor::pos(), origin + QPoint(799, 0));
  view_->updateGameCursorVisibility(true);
  EXPECT_EQ(QCursor::pos(), origin + QPoint(0, 599));
}

}  // namespace
