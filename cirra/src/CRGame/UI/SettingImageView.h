#pragma once

// The overlay's round setting button. It is dragged anywhere inside the
// overlay and clicked to open its menu (SettingMenuView) beside it; the
// menu's rows come from its delegate (the overlay). It makes, places,
// scales, shows and hides the menu, and takes the overlay's mouse events
// (points in the overlay's bottom-left coordinates), answering whether it
// or its menu consumed each. Its frame is kept in those coordinates and
// placed for Qt in one spot (applyGeometry). Main thread.

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "UI/MenuItemView.h"
#include "UI/SettingMenuView.h"

class SettingImageViewDelegate {
 public:
  virtual ~SettingImageViewDelegate() = default;
  virtual int64_t numberOfRowsInSetting() = 0;
  // Adds the menu's rows (addMenuItem).
  virtual void reloadSettingData() = 0;
};

class SettingImageView : public QWidget {
 public:
  // The main screen's available width, which scales the menu; tests give
  // their own.
  using ScreenWidthSource = std::function<double()>;
  static void setMainScreenWidthSource(ScreenWidthSource source);
  static double mainScreenAvailableWidth();

  explicit SettingImageView(QWidget* parent);

  void setDelegate(SettingImageViewDelegate* delegate) { _delegate = delegate; }

  void setFrame(const QRectF& frame);
  const QRectF& frame() const { return frame_; }
  // Places the button and its menu for Qt again (the overlay resized).
  void applyGeometry();
  // Hides QWidget's: disabling also closes the menu.
  void setEnabled(bool enabled);

  void setImage(const QImage& image);
  const QImage& image() const { return image_; }
  void setHighlightStyle(bool highlight);
  bool highlightStyle() const { return _highlightStyle; }

  void addMenuItem(const QString& title, const QString& detail, const QImage& icon, MenuItemView::Block block);
  void setMenuDetailAtIndex(int64_t index, const QString& detail);
  QPointF convertSettingMenuPoint() const;
  QString getVideoSettingTitle() const;
  QString getQuitGameDetail() const;
  void closeSettingMenu();
  void updateSettingMenuStatus(bool hide);
  bool mousePointInBezierRect(const QPointF& point) const;

  bool softwareMouseDown(const QPointF& point);
  bool softwareMouseUp(const QPointF& point);
  bool softwareMouseMoved(const QPointF& point);
  bool softwareMouseDragged(const QPointF& point);

  SettingMenuView* settingMenuView() const { return _settingMenuView; }
  bool settingMenuShown() const { return _settingMenuView && !_settingMenuView->isHidden(); }
  // The style mask of the window the button is in.
  uint64_t windowStyleMask() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showButtonImages(const char* normal, const char* hover);
  QSizeF superviewSize() const;

  QRectF frame_;
  QPointer<SettingMenuView> _settingMenuView;
  bool _mouseDownSetting = false;
  bool _mouseDraggedSetting = false;
  bool _mouseDownMenu = false;
  QSizeF _mouseDownOffset;
  double rectRadiusX_ = 0, rectRadiusY_ = 0;  // the round hit shape
  bool _highlightStyle = false;
  QImage image_;
  QImage _hoveImage;
  QImage _imageTmp;
  SettingImageViewDelegate* _delegate = nullptr;  // the overlay, the button's parent
};
