// The controls on the offscreen platform: menu insertion positions, the
// progress bar's reveal, button colours and cursors, the scroller's fading,
// cursor images and hover images.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QEnterEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

#include <cmath>
#include <limits>
#include <optional>

#include "CRButton.h"
#include "CRCursorImage.h"
#include "CRHoverButton.h"
#include "CRMenuManager.h"
#include "CRProgressBar.h"
#include "CRScroller.h"
#include "crui_test_app.h"

namespace {

class CRControlsTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite: Qt widgets cannot be built before there is an
  // application object.
  static void SetUpTestSuite() { OffscreenApp(); }
};

TEST_F(CRControlsTest, MenuInsertionIndex) {
  // Positions from 0 up are capped at the count, so 100 in 5 gives 5. Negative ones count back
  // from the end as count + 1 + position: -1 in 5 gives 5, -6 gives 0, and -7 gives -1, which is
  // no place at all. The two int32_t limits show that the sum does not wrap.
  const struct {
    int32_t position;
    int count;
    std::optional<int> index;
  } cases[] = {
      {0, 5, 0},   {2, 5, 2},    {5, 5, 5},  {100, 5, 5},      {-1, 5, 5},
      {-2, 5, 4},  {-6, 5, 0},   {-7, 5, {}}, {-1, 0, 0},       {-2, 0, {}},
      {std::numeric_limits<int32_t>::min(), 5, {}}, {std::numeric_limits<int32_t>::max(), 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRMenuManager::InsertionIndex(c.position, c.count), c.index) << c.position << " in " << c.count;
  }
}

TEST_F(CRControlsTest, MenuItemsGoIntoTheMainMenuOrANamedSubmenu) {
  QAction item("Fresh");
  EXPECT_FALSE(CRMenuManager::registerMenuItem(&item, 0, "")) << "no main menu yet";

  QMenuBar bar;
  CRMenuManager::setMainMenu(&bar);
  QMenu* game = bar.addMenu("Game");
  for (int i = 0; i < 5; ++i) game->addAction(QString("item %1").arg(i));

  EXPECT_FALSE(CRMenuManager::registerMenuItem(nullptr, 0, "Game"));
  EXPECT_FALSE(CRMenuManager::registerMenuItem(&item, 0, "No Such Menu"));
  EXPECT_FALSE(CRMenuManager::registerMenuItem(&item, -7, "Game")) << "before the start";
  EXPECT_EQ(game->actions().size(), 5);

  ASSERT_TRUE(CRMenuManager::registerMenuItem(&item, 100, "Game"));
  EXPECT_EQ(game->actions().size(), 6);
  EXPECT_EQ(game->actions().back(), &item);

  QAction first("First");
  // The same -7 was refused above with five items; the menu now holds six, so it comes to 6 + 1 -
  // 7 = 0, the front.
  ASSERT_TRUE(CRMenuManager::registerMenuItem(&first, -7, "Game"));
  EXPECT_EQ(game->actions().front(), &first);

  QAction top("Top");
  ASSERT_TRUE(CRMenuManager::registerMenuItem(&top, 0, ""));
  EXPECT_EQ(bar.actions().front(), &top);
  // The bar is a local of this test, so the manager has to let go of it before it is destroyed.
  CRMenuManager::setMainMenu(nullptr);
}

TEST_F(CRControlsTest, ProgressRevealedSpan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Up to 1.0 the right edge grows: 0.25 of 200 gives 0 to 50. Past 1.0 the left edge follows: 1.5
  // gives 100 to 200, and at 2.0 nothing is left. Negative values and NaN reveal nothing.
  const struct {
    double value;
    CRProgressSpan span;
  } cases[] = {
      {0.0, {}}, {0.25, {0, 50}}, {1.0, {0, 200}}, {1.5, {100, 200}}, {2.0, {}}, {-0.5, {}}, {nan, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CRProgressBar::RevealedSpan(200, c.value), c.span) << c.value;
  }
  CRProgressBar bar;
  bar.setProgressValue(nan);
  // NaN is kept as it was set, and compares unequal even to itself, hence isnan.
  EXPECT_TRUE(std::isnan(bar.progressValue()));
  bar.setProgressValue(0.5);
  EXPECT_EQ(bar.progressValue(), 0.5);
}

TEST_F(CRControlsTest, ProgressBarPaintsItsImages) {
  CRProgressBar bar;
  bar.resize(100, 10);
  QImage back(100, 10, QImage::Format_RGB32);
  back.fill(Qt::red);
  QImage fill(100, 10, QImage::Format_RGB32);
  fill.fill(Qt::blue);
  bar.setBackImage(back);
  bar.setFillImage(fill);
  bar.setProgressValue(0.3);
  const QImage shot = bar.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(Qt::blue));
  // 0.3 of 100 columns puts the edge at column 30; reading 28 and 31 leaves room for rounding at
  // the edge itself.
  EXPECT_EQ(QColor(shot.pixel(28, 5)), QColor(Qt::blue));
  EXPECT_EQ(QColor(shot.pixel(31, 5)), QColor(Qt::red));
  EXPECT_EQ(QColor(shot.pixel(95, 5)), QColor(Qt::red));
}

TEST_F(CRControlsTest, ButtonTitleColourCursorAndFace) {
  CRButton button("Go");
  EXPECT_EQ(button.titleColor(), QColor(Qt::white));
  EXPECT_FALSE(button.cursor().has_value());
  EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(Qt::white));
  button.setTitleColor(QColor(0, 253, 255));
  button.setTitle("Again");
  EXPECT_EQ(button.text(), "Again");
  EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(0, 253, 255));
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);

  button.setCursor(QCursor(Qt::PointingHandCursor));
  // Qualified because CRButton's own cursor() hides QWidget's and returns an optional; this reads
  // what Qt really shows.
  EXPECT_EQ(button.QWidget::cursor().shape(), Qt::PointingHandCursor);
  button.setCursor(std::nullopt);
  EXPECT_EQ(button.QWidget::cursor().shape(), Qt::ArrowCursor);

  QImage blue(8, 8, QImage::Format_RGB32);
  blue.fill(QColor(0x1E, 0x7B, 0xF0));
  button.setBackgroundImage(blue);
  button.resize(80, 24);
  const QImage shot = button.grab().toImage();
  // The picture is one colour, so however it is spread over the larger face, a point near the
  // corner, away from the title, must have it.
  EXPECT_EQ(QColor(shot.pixel(3, 3)), QColor(0x1E, 0x7B, 0xF0));
}

TEST_F(CRControlsTest, OnlyTheScrollerItselfIsCompatibleWithOverlayScrollers) {
  // The subclass adds nothing but a new type, so the different answer can only come from the exact
  // class of the object.
  class TrackedScroller : public CRScroller {};
  EXPECT_TRUE(CRScroller().isCompatibleWithOverlayScrollers());
  EXPECT_FALSE(TrackedScroller().isCompatibleWithOverlayScrollers());
}

TEST_F(CRControlsTest, ScrollerShowsWhileScrolledAndFadesOut) {
  CRScroller scroller;
  scroller.setRange(0, 100);
  // Away from the offscreen pointer, which would count as hovering.
  scroller.setGeometry(600, 400, scroller.sizeHint().width(), 200);
  scroller.show();
  EXPECT_EQ(scroller.sizeHint().width(), 15);
  // The dark style is asked for and the light one still reported: the setter does not change the
  // knob here.
  scroller.setKnobStyle(CRScroller::kKnobStyleDark);
  EXPECT_EQ(scroller.knobStyle(), CRScroller::kKnobStyleLight);

  scroller.setFloatValue(0.5);
  // 0.5 of the range 0 to 100. Setting the value also arms the fade that the next line looks for.
  EXPECT_EQ(scroller.value(), 50);
  EXPECT_TRUE(scroller.fadeOutPending());

  // Called directly instead of waiting for the pending fade; the alpha reaches 0 only while events
  // are processed.
  scroller.fadeOut();
  EXPECT_TRUE(ProcessEventsUntil([&] { return scroller.alphaValue() == 0.0; }));
  // Moving the pointer over it shows it at once.
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&scroller, &move);
  EXPECT_EQ(scroller.alphaValue(), 1.0);
  // Entering cancels a pending fade; leaving fades it out.
  scroller.setFloatValue(0.2);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&scroller, &enter);
  EXPECT_FALSE(scroller.fadeOutPending());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&scroller, &leave);
  EXPECT_TRUE(ProcessEventsUntil([&] { return scroller.alphaValue() == 0.0; }));
}

TEST_F(CRControlsTest, CursorImageFromBytesWithItsHotSpot) {
  // Width and height differ, as do the hot spot's x and y, so a swap of the two would show.
  QImage picture(16, 24, QImage::Format_ARGB32);
  picture.fill(Qt::green);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));

  CRCursorImage image(png, QPointF(3, 7));
  EXPECT_EQ(image.image().size(), QSize(16, 24));
  EXPECT_EQ(image.hotspot(), QPointF(3, 7));
  EXPECT_EQ(image.cursor().hotSpot(), QPoint(3, 7));

  CRCursorImage empty;
  EXPECT_TRUE(empty.image().isNull());
  EXPECT_EQ(empty.hotspot(), QPointF(0, 0));
  CRCursorImage garbage(QByteArray("not a picture"), QPointF(1, 1));
  EXPECT_TRUE(garbage.image().isNull());
  // Bytes that do not decode leave a null image, and the cursor falls back to the arrow instead of
  // an empty picture.
  EXPECT_EQ(garbage.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CRControlsTest, HoverButtonSwapsToItsHoverImageAndBack) {
  QPixmap normal(8, 8);
  normal.fill(Qt::gray);
  QPixmap hover(8, 8);
  hover.fill(Qt::yellow);
  CRHoverButton button;
  button.setIcon(QIcon(normal));
  button.setHoverImage(QIcon(hover));
  // QIcon has no comparison operator; copies of an icon share a cache key, so the key tells which
  // of the two images the button carries.
  const qint64 normal_key = button.icon().cacheKey();

  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(&button, &enter);
  EXPECT_EQ(button.icon().cacheKey(), button.hoverImage().cacheKey());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(button.icon().cacheKey(), normal_key);
}

}  // namespace
