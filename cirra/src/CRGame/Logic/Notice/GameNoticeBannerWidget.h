#pragma once

// The maintenance banner on the game's overlay: one line of grey text with
// its highlighted part in cyan, an optional close button, centred 10 pixels
// below the overlay's top edge, sized for the main screen's pixel density
// (the physical size is asked of a function, since virtual screens report
// none). The alert that the maintenance has begun is a window-modal alert
// over the overlay's window. Main thread only.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSizeF>
#include <QWidget>

#include <functional>

#include "Logic/Notice/GameNoticeViewController.h"

class GameNoticeBannerWidget : public QWidget, public IGameNoticeBannerView {
 public:
  // `overlay` becomes the parent; `onClose` runs when the user closes the
  // banner (the view controller's closeAction).
  GameNoticeBannerWidget(QWidget* overlay, std::function<QSizeF()> physicalScreenSize, std::function<void()> onClose);
  ~GameNoticeBannerWidget() override;

  void setTipsContent(const crgame::BannerContent& content) override;
  void removeBanner() override;
  void showOffLineAlert(const QString& title, const QString& message, std::function<void()> completion) override;

  // Keeps the banner out of sight (while guides are up) without losing what
  // it shows; content set meanwhile shows when it is unhidden.
  void setBannerHidden(bool hidden);
  bool hasContent() const { return hasContent_; }

  // Centres the banner on the overlay's top edge.
  void updateFrame();
  // The primary screen's size in millimetres (0 x 0 when unknown).
  static QSizeF MainScreenPhysicalSize();
  // The banner's text as rich text: grey, the highlight in cyan.
  static QString BannerHtml(const crgame::BannerContent& content);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<QSizeF()> physicalScreenSize_;
  QLabel* _tipsTextField;
  QPushButton* _closeButton;
  QPointer<QWidget> _superView;
  bool hasContent_ = false;
  bool bannerHidden_ = false;
};
