#pragma once

// The setting button's and menu's arithmetic, in the overlay's bottom-left
// coordinates (y grows upward from the overlay's bottom edge), as plain
// functions: the menu's scale and place, the button's drag clamp, the rows'
// hit tests, the row count and the window's style mask the menu was built
// for. The widgets convert to Qt's top-left coordinates in one place
// (QtRectOfBottomLeft).

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

namespace crgame {

// The window's style mask: titled, plus the full-screen bit while the
// window is in full screen.
constexpr uint64_t kStyleMaskTitled = 1;
constexpr uint64_t kStyleMaskFullScreen = uint64_t{1} << 14;
uint64_t WindowStyleMaskOf(bool fullScreen);
bool StyleMaskHasFullScreen(uint64_t mask);

// Rows: 4 in full screen (no "Unlock Mouse"), else 5.
int64_t NumberOfRowsInSetting(uint64_t styleMask);

constexpr double kMenuRowHeight = 40;
constexpr double kMenuWidth = 190;
constexpr double kMenuReferenceScreenWidth = 1440;

// min(1, available width / 1440); a main screen without a width (none, or
// an empty one) shows the menu at its natural size rather than at none.
double MenuScaleOf(double mainScreenAvailableWidth);

// The menu's origin next to the button: right of the button's centre when
// it fits in the superview's width, else left; downward from the centre
// when it stays above the bottom, else upward.
QPointF SettingMenuOrigin(const QRectF& buttonFrame, double buttonBoundsWidth, const QSizeF& menuSize,
                          double superviewWidth);

// The button's new origin for a drag to `point`, kept fully inside the
// superview.
QPointF DraggedButtonOrigin(const QPointF& point, const QSizeF& mouseDownOffset, const QSizeF& buttonSize,
                            const QSizeF& superviewSize);

// Whether `point` (relative to the menu's frame origin) lies in row
// `rowFrame` (the menu's bounds coordinates), the row's y, width and height
// scaled by `scale`.
bool PointInMenuRow(const QPointF& point, const QRectF& rowFrame, double scale);

// Whether `point` lies in the round-cornered rectangle over `bounds` with
// the corner radii (rx, ry).
bool PointInRoundedRect(const QPointF& point, const QRectF& bounds, double rx, double ry);

// A rectangle in bottom-left coordinates as Qt places it in a parent of
// height `parentHeight` (and back: the conversion is its own inverse).
QRectF QtRectOfBottomLeft(const QRectF& rect, double parentHeight);

}  // namespace crgame
