#pragma once

// The setting button's small dark menu: rows (MenuItemView) from the top
// down, its own hit testing and highlighting, and the style mask of the
// window it was built for. Its frame is in the overlay's bottom-left
// coordinates; its bounds keep the natural size (190 wide, 40 per row)
// while its frame shows it scaled. Main thread.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "UI/MenuItemView.h"

class SettingMenuView : public QWidget {
 public:
  using Action = std::function<void()>;

  explicit SettingMenuView(QWidget* parent);

  // Places the menu at its natural size (frame and bounds alike).
  void setNaturalFrame(const QPointF& origin, const QSizeF& size);
  void setFrameOrigin(const QPointF& origin);
  // Shows the menu at `scale` times its natural size.
  void setScale(double scale);
  const QRectF& frame() const { return frame_; }
  const QSizeF& boundsSize() const { return boundsSize_; }
  // Frame width over bounds width (1 before there is a size).
  double scale() const;
  // Places the menu for Qt again (the overlay changed its size).
  void applyGeometry();

  void addMenuItem(const QString& title, const QString& detail, const QImage& icon, MenuItemView::Block block);
  // `point` relative to the menu's frame origin.
  bool checkPointInMenuItem(const QPointF& point, const MenuItemView* item) const;
  // `point` in the overlay's coordinates: highlights the rows under it;
  // true when there is one.
  bool updateHightLightStyle(const QPointF& point);
  // `point` in the overlay's coordinates: true when it lies on a row. The
  // actions of the rows hit run after every row was looked at (an action
  // may rebuild the menu): into `deferred` when given, else here.
  bool acceptsClickEvent(const QPointF& point, std::vector<Action>* deferred = nullptr);
  void setMenuHighlightStyle(bool highlight);
  void setMenuTitleAtIndex(int64_t index, const QString& title);
  void setMenuDetailAtIndex(int64_t index, const QString& detail);
  void removeAllSubView();

  const std::vector<MenuItemView*>& itemArray() const { return _itemArray; }
  uint64_t lastStyleMask() const { return _lastStyleMask; }
  void setLastStyleMask(uint64_t mask) { _lastStyleMask = mask; }

  static constexpr int kBackgroundLevel = 19;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MenuItemView* itemAt(int64_t index) const;

  QRectF frame_;
  QSizeF boundsSize_;
  std::vector<MenuItemView*> _itemArray;  // children, index 0 at the top
  uint64_t _lastStyleMask = 0;
};
