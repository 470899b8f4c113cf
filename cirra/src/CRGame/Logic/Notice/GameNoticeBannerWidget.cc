/*
 * Draws the notice as a child of the overlay and keeps it centred there by watching the overlay's
 * resize events. setTipsContent measures the text at the current scale, lays out label and button,
 * then places and shows the banner. Whether it is visible depends on two separate flags, one for
 * having content and one for being kept hidden, and both setters weigh them together.
 */
#include "Logic/Notice/GameNoticeBannerWidget.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "CRAlertDialog.h"
#include "UI/OverlayButtonClicks.h"

GameNoticeBannerWidget::GameNoticeBannerWidget(QWidget* overlay, std::function<QSizeF()> physicalScreenSize,
                                               std::function<void()> onClose)
    : QWidget(overlay), physicalScreenSize_(std::move(physicalScreenSize)), _superView(overlay) {
  setObjectName("GameNoticeBanner");
  setAttribute(Qt::WA_StyledBackground, true);
  // The selector by object name keeps the dark box to this widget; a bare rule would pass to the
  // label and the button as well.
  setStyleSheet("#GameNoticeBanner { background-color: rgba(0, 0, 0, 191); border-radius: 4px; }");
  _tipsTextField = new QLabel(this);
  _tipsTextField->setTextFormat(Qt::RichText);
  _tipsTextField->setAlignment(Qt::AlignCenter);
  _closeButton = new QPushButton(QStringLiteral("\u00d7"), this);
  _closeButton->setObjectName("GameNoticeClose");
  _closeButton->setFlat(true);
  _closeButton->setCursor(Qt::PointingHandCursor);
  _closeButton->setStyleSheet("#GameNoticeClose { color: rgb(175, 175, 175); border: none; }");
  QObject::connect(_closeButton, &QPushButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  // The overlay lets clicks through to the game: the close button takes
  // its own from the window.
  new OverlayButtonClicks(_closeButton, this);
  if (overlay != nullptr) overlay->installEventFilter(this);
  // Without this the empty banner would appear together with its overlay.
  hide();
}

GameNoticeBannerWidget::~GameNoticeBannerWidget() {
  // The pointer is null once the overlay is gone, and then there is no filter to take off.
  if (_superView) _superView->removeEventFilter(this);
}

QSizeF GameNoticeBannerWidget::MainScreenPhysicalSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->physicalSize() : QSizeF();
}

QString GameNoticeBannerWidget::BannerHtml(const crgame::BannerContent& content) {
  const QString& text = content.text;
  // Any range is cut to fit the text: with 10 characters, start 8 and length 5 leave a highlight
  // of 2. The pieces are escaped only after cutting, since "&" grows to "&amp;" and would shift
  // the positions.
  const qsizetype start = std::clamp<qsizetype>(content.highlightStart, 0, text.size());
  const qsizetype length = std::clamp<qsizetype>(content.highlightLength, 0, text.size() - start);
  QString html = QStringLiteral("<span style=\"color:#afafaf;\">") + text.left(start).toHtmlEscaped();
  if (length > 0) {
    html += QStringLiteral("<span style=\"color:#2facc8;\">") + text.mid(start, length).toHtmlEscaped() +
            QStringLiteral("</span>");
  }
  return html + text.mid(start + length).toHtmlEscaped() + QStringLiteral("</span>");
}

void GameNoticeBannerWidget::setTipsContent(const crgame::BannerContent& content) {
  const double scale = crgame::BannerScale(physicalScreenSize_ ? physicalScreenSize_() : QSizeF());
  const crgame::BannerMetrics metrics = crgame::BannerMetricsForScale(scale);
  QFont font = _tipsTextField->font();
  // The font has to be set before the size hint is read below, as the text's width follows from
  // it.
  font.setPixelSize(metrics.fontPixels);
  _tipsTextField->setFont(font);
  _tipsTextField->setText(BannerHtml(content));
  _closeButton->setFont(font);
  _closeButton->setVisible(content.closeVisible);

  // At scale 1 a text 300 wide with a close button gives 300 + 24 + 42 = 366: the label starts at
  // 12, the button at 324.
  const int textWidth = _tipsTextField->sizeHint().width();
  const int closeWidth = content.closeVisible ? metrics.height : 0;
  const int width = textWidth + metrics.padding + closeWidth;
  resize(width, metrics.height);
  _tipsTextField->setGeometry(metrics.padding / 2, 0, textWidth, metrics.height);
  _closeButton->setGeometry(width - closeWidth, 0, closeWidth, metrics.height);
  // Centring uses the new width, so it comes after the resize.
  updateFrame();
  hasContent_ = true;
  setVisible(!bannerHidden_);
  raise();
}

void GameNoticeBannerWidget::removeBanner() {
  // Cleared so that a later setBannerHidden(false) does not bring the old notice back.
  hasContent_ = false;
  hide();
}

void GameNoticeBannerWidget::setBannerHidden(bool hidden) {
  bannerHidden_ = hidden;
  setVisible(!hidden && hasContent_);
}

void GameNoticeBannerWidget::showOffLineAlert(const QString& title, const QString& message,
                                              std::function<void()> completion) {
  QWidget* window = _superView ? _superView->window() : nullptr;
  if (window != nullptr) {
    window->raise();
    window->activateWindow();
  }
  // The completion runs whichever result the alert gives; the value is ignored.
  CRAlertDialog::showModalAlertForWindow(window, message, title,
                                         [completion = std::move(completion)](int64_t) {
                                           if (completion) completion();
                                         });
}

void GameNoticeBannerWidget::updateFrame() {
  if (!_superView) return;
  // An overlay 1920 wide and a banner of 366 give x = 777.
  move((_superView->width() - width()) / 2, crgame::kBannerTopMargin);
}

bool GameNoticeBannerWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _superView && event->type() == QEvent::Resize) updateFrame();
  // The event is only observed and goes on to the overlay, which already has its new size when the
  // resize event arrives.
  return false;
}
