/*
 * Turns mouse events handed in by the overlay into dragging the button, opening its menu or
 * running a row. A press records what it hit, a drag moves the frame, and a release decides
 * between end of drag, row and click. softwareMouseDown has to come first, since the later calls
 * rely on its flags and offset. frame_ is the position that counts, and Qt's geometry is derived
 * from it. On a click, a missing menu or one built for another style mask is filled anew by the
 * delegate through addMenuItem.
 */
#include "UI/SettingImageView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <utility>
#include <vector>

#include "CRConfiguration.h"
#include "UI/OverlayTexts.h"
#include "UI/SettingImages.h"
#include "UI/SettingMenuRules.h"

namespace {

// One slot shared by all views, made at first use. While it holds no source, Qt's primary screen
// is asked.
SettingImageView::ScreenWidthSource& ScreenWidthSourceSlot() {
  static SettingImageView::ScreenWidthSource source;
  return source;
}

}  // namespace

void SettingImageView::setMainScreenWidthSource(ScreenWidthSource source) {
  ScreenWidthSourceSlot() = std::move(source);
}

double SettingImageView::mainScreenAvailableWidth() {
  if (const auto& source = ScreenWidthSourceSlot()) return source();
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen the width is 0, which MenuScaleOf turns into scale 1.
  return screen != nullptr ? screen->availableGeometry().width() : 0;
}

SettingImageView::SettingImageView(QWidget* parent) : QWidget(parent) {
  setObjectName("SettingImageView");
  // Qt passes the mouse by this widget, so clicks arrive through the softwareMouse methods.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _hoveImage = crgame::SettingImageNamed("btn_setting_hover");
  // Half of the 40 pixel image gives radii of 20, which make a circle of a 40 by 40 frame.
  rectRadiusX_ = _hoveImage.width() / 2.0;
  rectRadiusY_ = _hoveImage.height() / 2.0;
  setImage(crgame::SettingImageNamed("btn_setting_normal"));
}

QSizeF SettingImageView::superviewSize() const {
  // Without a parent this is Qt's invalid size, -1 by -1, and not 0 by 0.
  return parentWidget() != nullptr ? QSizeF(parentWidget()->size()) : QSizeF();
}

uint64_t SettingImageView::windowStyleMask() const {
  const QWidget* top = window();
  return crgame::WindowStyleMaskOf(top != nullptr && (top->windowState() & Qt::WindowFullScreen) != 0);
}

void SettingImageView::setFrame(const QRectF& frame) {
  frame_ = frame;
  applyGeometry();
  closeSettingMenu();
}

void SettingImageView::applyGeometry() {
  // frame_ keeps its fractions and only Qt's copy is rounded. A 40 high button at y 10 sits at
  // Qt's y 550 in a 600 high parent, and at 750 once that grows to 800.
  setGeometry(crgame::QtRectOfBottomLeft(frame_, superviewSize().height()).toRect());
  if (_settingMenuView) _settingMenuView->applyGeometry();
}

void SettingImageView::setEnabled(bool enabled) {
  QWidget::setEnabled(enabled);
  if (!enabled) closeSettingMenu();
}

// The new image also becomes the one to return to after hovering, and the highlight starts off
// again.
void SettingImageView::setImage(const QImage& image) {
  image_ = image;
  _imageTmp = image;
  _highlightStyle = false;
  update();
}

void SettingImageView::setHighlightStyle(bool highlight) {
  // Without this return a second highlight would save the hover image as the normal one.
  if (highlight == _highlightStyle) return;
  _highlightStyle = highlight;
  if (highlight) {
    _imageTmp = image_;
    image_ = _hoveImage;
  } else {
    image_ = _imageTmp;
  }
  update();
}

void SettingImageView::showButtonImages(const char* normal, const char* hover) {
  _hoveImage = crgame::SettingImageNamed(hover);
  setImage(crgame::SettingImageNamed(normal));
}

void SettingImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(rect()), image_);
}

void SettingImageView::addMenuItem(const QString& title, const QString& detail, const QImage& icon,
                                   MenuItemView::Block block) {
  if (!_settingMenuView) {
    // The menu is a sibling, so the button's bounds don't clip it, and stackUnder keeps the button
    // on top where the two overlap.
    _settingMenuView = new SettingMenuView(parentWidget());
    _settingMenuView->stackUnder(this);
  }
  // The full height must be set before the first row, because rows are placed down from the top: 5
  // rows give 200. The delegate's count must therefore match the rows it adds. The origin is
  // provisional; updateSettingMenuStatus sets it again on opening.
  if (_settingMenuView->itemArray().empty()) {
    const int64_t rows = _delegate != nullptr ? _delegate->numberOfRowsInSetting() : 0;
    _settingMenuView->setNaturalFrame(convertSettingMenuPoint(),
                                      QSizeF(crgame::kMenuWidth, crgame::kMenuRowHeight * static_cast<double>(rows)));
  }
  _settingMenuView->addMenuItem(title, detail, icon, std::move(block));
}

void SettingImageView::setMenuDetailAtIndex(int64_t index, const QString& detail) {
  if (_settingMenuView) _settingMenuView->setMenuDetailAtIndex(index, detail);
}

QPointF SettingImageView::convertSettingMenuPoint() const {
  const QSizeF menuSize = _settingMenuView ? _settingMenuView->frame().size() : QSizeF(0, 0);
  return crgame::SettingMenuOrigin(frame_, frame_.width(), menuSize, superviewSize().width());
}

QString SettingImageView::getVideoSettingTitle() const {
  return OverlayLocalized(crgame::StyleMaskHasFullScreen(windowStyleMask()) ? "Exit Full Screen" : "Enter Full Screen");
}

QString SettingImageView::getQuitGameDetail() const {
  return CRConfiguration::sharedInstance().disableGameExitShortcutKey() ? QString() : OverlayLocalized("cmd+Q");
}

void SettingImageView::closeSettingMenu() {
  if (settingMenuShown()) updateSettingMenuStatus(true);
}

void SettingImageView::updateSettingMenuStatus(bool hide) {
  if (!_settingMenuView) return;
  _settingMenuView->setHidden(hide);
  if (hide) {
    showButtonImages("btn_setting_normal", "btn_setting_hover");
    return;
  }
  const int64_t rows = _delegate != nullptr ? _delegate->numberOfRowsInSetting() : 0;
  _settingMenuView->setMenuTitleAtIndex(1, getVideoSettingTitle());
  // The quit row is taken to be the last one. Without a delegate the index is -1, which the menu
  // ignores.
  _settingMenuView->setMenuDetailAtIndex(rows - 1, getQuitGameDetail());
  showButtonImages("btn_closed_normal", "btn_closed_hover");
  // Scale before origin: convertSettingMenuPoint reads the scaled frame, for example 152 wide
  // instead of 190 at scale 0.8.
  _settingMenuView->setScale(crgame::MenuScaleOf(mainScreenAvailableWidth()));
  _settingMenuView->setFrameOrigin(convertSettingMenuPoint());
}

// frame_ has y growing upward, so topLeft() is its lower left corner. The point (2, 2) of a 40 by
// 40 frame passes the first test but lies outside the circle.
bool SettingImageView::mousePointInBezierRect(const QPointF& point) const {
  if (!frame_.contains(point)) return false;
  return crgame::PointInRoundedRect(point - frame_.topLeft(), QRectF(QPointF(0, 0), frame_.size()), rectRadiusX_,
                                    rectRadiusY_);
}

bool SettingImageView::softwareMouseDown(const QPointF& point) {
  if (!isEnabled()) return false;
  _mouseDownSetting = frame_.contains(point);
  if (_mouseDownSetting) _mouseDownOffset = QSizeF(point.x() - frame_.x(), point.y() - frame_.y());
  // An open menu starts at the button's centre and so overlaps it; the round test leaves a press
  // on the disc to the button alone. In a corner of the square over the menu both flags are set,
  // and the release tries the rows first.
  _mouseDownMenu =
      settingMenuShown() && _settingMenuView->frame().contains(point) && !mousePointInBezierRect(point);
  _mouseDraggedSetting = false;
  if (!_mouseDownSetting) {
    if (_mouseDownMenu) return true;
    // A press elsewhere closes the menu and is reported as not consumed.
    closeSettingMenu();
    return false;
  }
  return true;
}

bool SettingImageView::softwareMouseDragged(const QPointF& point) {
  if (!_mouseDownSetting || !isEnabled()) return false;
  closeSettingMenu();
  const QPointF origin = crgame::DraggedButtonOrigin(point, _mouseDownOffset, frame_.size(), superviewSize());
  setFrame(QRectF(origin, frame_.size()));
  _mouseDraggedSetting = true;
  return true;
}

bool SettingImageView::softwareMouseUp(const QPointF& point) {
  if (!isEnabled()) return false;
  if (_mouseDraggedSetting) {
    _mouseDraggedSetting = false;
    return true;
  }
  if (_mouseDownMenu && _settingMenuView) {
    std::vector<SettingMenuView::Action> actions;
    if (_settingMenuView->acceptsClickEvent(point, &actions)) {
      _mouseDownMenu = false;
      closeSettingMenu();
      // After the menu is closed and left alone: an action may rebuild it
      // or open a sheet over the window.
      for (auto& action : actions) action();
      return true;
    }
  }
  if (!_mouseDownSetting) return false;
  _mouseDownSetting = false;
  const uint64_t styleMask = windowStyleMask();
  // A fresh menu's mask is 0 while the window's always has the titled bit, so a menu not yet
  // stamped below counts as stale.
  const bool stale = !_settingMenuView || _settingMenuView->lastStyleMask() != styleMask;
  if (stale && _delegate != nullptr) {
    if (_settingMenuView) {
      _settingMenuView->removeAllSubView();
      // Deleting clears the QPointer, so the first addMenuItem during the reload makes a new menu.
      // The check after the reload covers a delegate that adds no row.
      delete _settingMenuView.data();
    }
    _delegate->reloadSettingData();
    if (_settingMenuView) {
      _settingMenuView->setLastStyleMask(styleMask);
      updateSettingMenuStatus(false);
    }
  } else if (_settingMenuView) {
    updateSettingMenuStatus(!_settingMenuView->isHidden());
  }
  // Comes last, because showButtonImages puts the normal image back and drops the highlight.
  setHighlightStyle(true);
  return true;
}

bool SettingImageView::softwareMouseMoved(const QPointF& point) {
  if (!isEnabled()) {
    setHighlightStyle(false);
    return false;
  }
  // A row under the pointer takes the highlight from the button. Each path returns false, so a
  // move is never consumed.
  if (settingMenuShown() && !mousePointInBezierRect(point) && _settingMenuView->updateHightLightStyle(point)) {
    setHighlightStyle(false);
    return false;
  }
  if (_settingMenuView) _settingMenuView->setMenuHighlightStyle(false);
  setHighlightStyle(frame_.contains(point));
  return false;
}
