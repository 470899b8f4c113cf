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
#include <optional>
#include <vector>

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

TEST(GameCursorRules, APointerThatLeftTheViewGoesBackToItsNearestPixel) {
  struct Case {
    PixelPoint at;
    std::optional<PixelPoint> back;
  };
  const Case cases[] = {
      {{10, 10}, std::nullopt},       {{0, 599}, std::nullopt}, {{799, 0}, std::nullopt},
      {{-1, 300}, PixelPoint{0, 300}}, {{800, 300}, PixelPoint{799, 300}}, {{400, -20}, PixelPoint{400, 0}},
      {{900, 700}, PixelPoint{799, 599}},
  };
  for (const auto& c : cases) EXPECT_EQ(crgame::KeepInsideView(c.at, 800, 600), c.back) << c.at.x << "," << c.at.y;
}

// Motions in order, each with what the filter makes of it: the player's or
// a warp's, the delta, and where a dissociated pointer goes back.
TEST(GameCursorRules, WarpsAreNotThePlayersAndADissociatedPointerIsPutBack) {
  using Motion = crgame::PointerMotionFilter::Motion;
  enum Step { kMotion, kWarp, kDissociate, kDissociateHere, kAssociate, kEnter };
  struct Case {
    Step step;
    PixelPoint at;
    Motion expected = {};
  };
  const std::vector<Case> cases = {
      {kMotion, {100, 100}, {true, {0, 0}, std::nullopt}},
      {kMotion, {110, 95}, {true, {10, -5}, std::nullopt}},
      // The game moves the pointer: the motion there is the warp's.
      {kWarp, {300, 200}},
      {kMotion, {300, 200}, {}},
      {kMotion, {303, 204}, {true, {3, 4}, std::nullopt}},
      // A motion the player made before the warp landed still counts.
      {kWarp, {50, 50}},
      {kMotion, {305, 204}, {true, {2, 0}, std::nullopt}},
      {kMotion, {50, 50}, {}},
      // A warp that never moved the pointer is forgotten with the next one.
      {kWarp, {60, 60}},
      {kWarp, {70, 70}},
      {kMotion, {70, 70}, {}},
      {kMotion, {60, 60}, {true, {-10, -10}, std::nullopt}},
      // Dissociated at (60, 60): each motion counts and asks to go back.
      {kDissociateHere, {60, 60}},
      {kMotion, {90, 40}, {true, {30, -20}, PixelPoint{60, 60}}},
      {kWarp, {60, 60}},
      {kMotion, {60, 60}, {}},
      {kMotion, {58, 61}, {true, {-2, 1}, PixelPoint{60, 60}}},
      {kAssociate, {}},
      {kMotion, {65, 61}, {true, {7, 0}, std::nullopt}},
      // Dissociated with the pointer elsewhere: the first motion the
      // window sees is the anchor.
      {kDissociate, {}},
      {kMotion, {200, 100}, {true, {135, 39}, std::nullopt}},
      {kMotion, {201, 100}, {true, {1, 0}, PixelPoint{200, 100}}},
      // Escaped out of the window and warped back: the pointer comes in
      // there without a motion, and the next one counts from there.
      {kMotion, {0, 100}, {true, {-201, 0}, PixelPoint{200, 100}}},
      {kWarp, {200, 100}},
      {kEnter, {200, 100}},
      {kMotion, {204, 100}, {true, {4, 0}, PixelPoint{200, 100}}},
      {kMotion, {200, 100}, {true, {-4, 0}, std::nullopt}},
  };
  crgame::PointerMotionFilter filter;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    switch (c.step) {
      case kMotion: EXPECT_EQ(filter.motion(c.at), c.expected) << "step " << i; break;
      case kWarp: filter.warped(c.at); break;
      case kDissociate: filter.dissociate(std::nullopt); break;
      case kDissociateHere: filter.dissociate(c.at); break;
      case kAssociate: filter.associate(); break;
      case kEnter: filter.entered(c.at); break;
    }
  }
  EXPECT_FALSE(filter.associated());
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
  // Invisible until the game says how its cursor shows; shown before its
  // first image: the system's cursor (the view sets none of its own).
  EXPECT_EQ(root_.cursor().shape(), Qt::BlankCursor);
  view_->updateGameCursorVisibility(true);
  EXPECT_FALSE(view_->currentCursor().has_value());
  EXPECT_EQ(root_.cursor().shape(), Qt::ArrowCursor);
  view_->updateGameCursorVisibility(false);
  EXPECT_EQ(root_.cursor().shape(), Qt::BlankCursor);
  view_->switchToGameCursor(true);
  EXPECT_FALSE(view_->currentCursor().has_value());
  EXPECT_EQ(root_.cursor().shape(), Qt::ArrowCursor);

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
