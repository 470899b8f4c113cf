/*
 * Computes placement, scale and hit tests from the arguments alone, keeping no state. The button
 * and menu views apply the results, and their frames keep y growing upward until
 * QtRectOfBottomLeft flips them. PointInMenuRow has to scale rows the way
 * SettingMenuView::applyGeometry does, or clicks would miss the rows as shown.
 */
#include "UI/SettingMenuRules.h"

#include <QPainterPath>

#include <algorithm>

namespace crgame {

uint64_t WindowStyleMaskOf(bool fullScreen) { return kStyleMaskTitled | (fullScreen ? kStyleMaskFullScreen : 0); }

bool StyleMaskHasFullScreen(uint64_t mask) { return (mask & kStyleMaskFullScreen) != 0; }

int64_t NumberOfRowsInSetting(uint64_t styleMask) { return StyleMaskHasFullScreen(styleMask) ? 4 : 5; }

double MenuScaleOf(double mainScreenAvailableWidth) {
  // The negated test also catches NaN. Below, a width of 1152 gives 0.8 and 1920 gives 1.
  if (!(mainScreenAvailableWidth > 0)) return 1;
  return std::min(1.0, mainScreenAvailableWidth / kMenuReferenceScreenWidth);
}

// A 40 wide button at (100, 300) with a 190 by 200 menu in a width of 1360 gives (120, 120), the
// menu's top at the button's centre. At x 1300 it flips left to 1130; at y 100 it would reach down
// to -80, so it rises from 120. Half the width also serves as half the height, which fits a square
// button.
QPointF SettingMenuOrigin(const QRectF& buttonFrame, double buttonBoundsWidth, const QSizeF& menuSize,
                          double superviewWidth) {
  const double h = buttonBoundsWidth / 2;
  const double x = buttonFrame.x(), y = buttonFrame.y();
  const double mw = menuSize.width(), mh = menuSize.height();
  const double menuX = x + h + mw < superviewWidth ? x + h : x + h - mw;
  const double menuY = y - mh + h < 0 ? y + h : y + h - mh;
  return {menuX, menuY};
}

QPointF DraggedButtonOrigin(const QPointF& point, const QSizeF& mouseDownOffset, const QSizeF& buttonSize,
                            const QSizeF& superviewSize) {
  // max before min: a superview smaller than the button pins it at 0.
  const double x = std::max(0.0, std::min(point.x() - mouseDownOffset.width(),
                                          superviewSize.width() - buttonSize.width()));
  const double y = std::max(0.0, std::min(point.y() - mouseDownOffset.height(),
                                          superviewSize.height() - buttonSize.height()));
  return {x, y};
}

bool PointInMenuRow(const QPointF& point, const QRectF& rowFrame, double scale) {
  // x stays unscaled, which suits rows at x 0. At scale 0.8 the second of 5 rows, y 120, covers 96
  // to 128.
  const QRectF scaled(rowFrame.x(), rowFrame.y() * scale, rowFrame.width() * scale, rowFrame.height() * scale);
  // Half-open like the platform's point-in-rect: a point on the top edge
  // belongs to the row above.
  return point.x() >= scaled.left() && point.x() < scaled.right() && point.y() >= scaled.top() &&
         point.y() < scaled.bottom();
}

bool PointInRoundedRect(const QPointF& point, const QRectF& bounds, double rx, double ry) {
  QPainterPath path;
  path.addRoundedRect(bounds, rx, ry);
  return path.contains(point);
}

QRectF QtRectOfBottomLeft(const QRectF& rect, double parentHeight) {
  return {rect.x(), parentHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

}  // namespace crgame
