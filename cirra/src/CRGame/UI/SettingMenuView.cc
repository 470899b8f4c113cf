/*
 * Keeps two sizes, the natural one in boundsSize_ and the shown one in frame_, and derives the
 * scale from their widths. Rows store natural frames, which are scaled alike for Qt and for hit
 * tests. setNaturalFrame has to run before addMenuItem, which places rows down from the natural
 * height. Points come from the button, which can also take the row actions away and run them
 * itself.
 */
#include "UI/SettingMenuView.h"

#include <QPainter>

#include "UI/SettingMenuRules.h"

SettingMenuView::SettingMenuView(QWidget* parent) : QWidget(parent) {
  setObjectName("SettingMenuView");
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingMenuView::setNaturalFrame(const QPointF& origin, const QSizeF& size) {
  frame_ = QRectF(origin, size);
  boundsSize_ = size;
  applyGeometry();
}

void SettingMenuView::setFrameOrigin(const QPointF& origin) {
  // With y growing upward, Qt's top left is the lower left corner here; the size stays.
  frame_.moveTopLeft(origin);
  applyGeometry();
}

void SettingMenuView::setScale(double scale) {
  // Scaled from the natural size, so repeated calls don't compound. The lower left corner stays
  // put, so a menu hanging from the button needs its origin set again afterwards.
  frame_.setSize(boundsSize_ * scale);
  applyGeometry();
}

double SettingMenuView::scale() const {
  return boundsSize_.width() > 0 ? frame_.width() / boundsSize_.width() : 1.0;
}

void SettingMenuView::applyGeometry() {
  const double parentHeight = parentWidget() != nullptr ? parentWidget()->height() : 0;
  setGeometry(crgame::QtRectOfBottomLeft(frame_, parentHeight).toRect());
  const double s = scale();
  for (MenuItemView* item : _itemArray) {
    // Flipped within the natural height first, then scaled: the second of 5 rows, y 120, lands at
    // 40 and is shown at 32 for scale 0.8.
    const QRectF natural = crgame::QtRectOfBottomLeft(item->frame(), boundsSize_.height());
    item->setGeometry(QRectF(natural.x(), natural.y() * s, natural.width() * s, natural.height() * s).toRect());
  }
}

void SettingMenuView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.2f), 1));
  painter.setBrush(QColor(kBackgroundLevel, kBackgroundLevel, kBackgroundLevel));
  painter.drawRoundedRect(outline, 2, 2);
}

void SettingMenuView::addMenuItem(const QString& title, const QString& detail, const QImage& icon,
                                  MenuItemView::Block block) {
  const double rows = static_cast<double>(_itemArray.size());
  // In a height of 200 the first of 5 rows gets y 160 and the last 0; a further one would fall
  // below the menu at -40.
  const QRectF frame(0, boundsSize_.height() - crgame::kMenuRowHeight * (rows + 1), boundsSize_.width(),
                     crgame::kMenuRowHeight);
  auto* item = new MenuItemView(frame, this);
  item->setIcon(icon);
  item->setTitle(title);
  item->setDetail(detail);
  item->setBlock(std::move(block));
  _itemArray.push_back(item);
  applyGeometry();
  // Qt doesn't by itself show a child added to a parent that is already visible.
  item->show();
}

bool SettingMenuView::checkPointInMenuItem(const QPointF& point, const MenuItemView* item) const {
  return item != nullptr && crgame::PointInMenuRow(point, item->frame(), scale());
}

bool SettingMenuView::updateHightLightStyle(const QPointF& point) {
  if (!frame_.contains(point)) {
    setMenuHighlightStyle(false);
    return false;
  }
  const QPointF inside = point - frame_.topLeft();
  bool any = false;
  // No early exit: rows the pointer has left must lose their highlight.
  for (MenuItemView* item : _itemArray) {
    const bool hit = checkPointInMenuItem(inside, item);
    item->setHighlightStyle(hit);
    any = any || hit;
  }
  return any;
}

bool SettingMenuView::acceptsClickEvent(const QPointF& point, std::vector<Action>* deferred) {
  if (isHidden()) return false;
  const QPointF inside = point - frame_.topLeft();
  bool accepted = false;
  std::vector<Action> actions;
  for (MenuItemView* item : _itemArray) {
    if (checkPointInMenuItem(inside, item)) {
      accepted = true;
      // The action holds copies of the block and title, so it no longer needs the row when it
      // runs.
      if (item->block()) actions.push_back([block = item->block(), title = item->title()] { block(title); });
    }
    item->setHighlightStyle(false);
  }
  if (deferred != nullptr) {
    for (auto& action : actions) deferred->push_back(std::move(action));
  } else {
    // Nothing of the menu is touched from here on: the action may drop it.
    for (auto& action : actions) action();
  }
  return accepted;
}

void SettingMenuView::setMenuHighlightStyle(bool highlight) {
  for (MenuItemView* item : _itemArray) item->setHighlightStyle(highlight);
}

MenuItemView* SettingMenuView::itemAt(int64_t index) const {
  // An index out of range gives null, and the two setters below then do nothing.
  if (index < 0 || index >= static_cast<int64_t>(_itemArray.size())) return nullptr;
  return _itemArray[static_cast<size_t>(index)];
}

void SettingMenuView::setMenuTitleAtIndex(int64_t index, const QString& title) {
  if (MenuItemView* item = itemAt(index)) item->setTitle(title);
}

void SettingMenuView::setMenuDetailAtIndex(int64_t index, const QString& detail) {
  if (MenuItemView* item = itemAt(index)) item->setDetail(detail);
}

void SettingMenuView::removeAllSubView() {
  // findChildren returns a list of its own, so deleting children doesn't disturb the loop. The row
  // pointers dangle until the clear that follows; the sizes and the style mask stay.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  _itemArray.clear();
}
