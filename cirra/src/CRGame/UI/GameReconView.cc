#include "UI/GameReconView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "CRLog.h"

namespace {

QString ReconLocalized(const char* english) { return QCoreApplication::translate("GameReconView", english); }

// The two phases' plates (the pictures are ours to choose): a dark one
// while the stream is lost, a dark green one once it is back.
QString PlateStyle(const QString& name) {
  const char* colour = name == QLatin1String("ReconnectedBackground") ? "rgba(10, 60, 40, 220)"
                                                                       : "rgba(0, 0, 0, 220)";
  return QStringLiteral("#GameReconPanel { background-color: %1; border-radius: 8px; }").arg(colour);
}

}  // namespace

GameReconView::GameReconView(QWidget* parent)
    : QWidget(parent), _panel(new QWidget(this)), _progressBar(new QProgressBar(_panel)),
      _descriptionText(new QLabel(_panel)) {
  setObjectName("GameReconView");
  _panel->setObjectName("GameReconPanel");
  _panel->setAttribute(Qt::WA_StyledBackground, true);
  // A busy bar runs its own animation.
  _progressBar->setRange(0, 0);
  _progressBar->setTextVisible(false);
  _progressBar->setFixedHeight(6);
  _descriptionText->setAlignment(Qt::AlignCenter);
  QPalette palette = _descriptionText->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  _descriptionText->setPalette(palette);
  auto* layout = new QVBoxLayout(_panel);
  layout->setContentsMargins(32, 24, 32, 24);
  layout->addWidget(_descriptionText);
  layout->addWidget(_progressBar);
  setBackground(QStringLiteral("ReconnectingBackground"));
}

GameReconView::~GameReconView() { stopHideTimer(); }

QWidget* GameReconView::progressBar() const { return _progressBar; }

void GameReconView::setBackground(const QString& name) {
  _backgroundImage = name;
  _panel->setStyleSheet(PlateStyle(name));
}

void GameReconView::stopHideTimer() {
  if (_hideTimer == nullptr) return;
  _hideTimer->stop();
  delete _hideTimer;
  _hideTimer = nullptr;
}

void GameReconView::showReconnecting() {
  CR_LOG_INFO("reconnect view: reconnecting");
  stopHideTimer();
  setBackground(QStringLiteral("ReconnectingBackground"));
  _progressBar->show();
  _descriptionText->setText(ReconLocalized("Connection with server was lost, reconnecting..."));
  centrePanel();
  show();
  raise();
}

void GameReconView::showReconnectDone() {
  CR_LOG_INFO("reconnect view: reconnected, hidden in %d ms", kDoneShownMs);
  setBackground(QStringLiteral("ReconnectedBackground"));
  _progressBar->hide();
  _descriptionText->setText(ReconLocalized("Reconnected to server successfully"));
  centrePanel();
  // A second confirmation starts the two seconds again; the earlier timer
  // goes rather than firing on its own later.
  stopHideTimer();
  _hideTimer = new QTimer(this);
  _hideTimer->setSingleShot(true);
  _hideTimer->setInterval(kDoneShownMs);
  QObject::connect(_hideTimer, &QTimer::timeout, this, [this] { onTick(); });
  _hideTimer->start();
}

void GameReconView::onTick() {
  CR_LOG_INFO("reconnect view: hidden");
  hide();
  // Called from the timer's own signal: it goes once the signal returns.
  if (_hideTimer != nullptr) {
    _hideTimer->deleteLater();
    _hideTimer = nullptr;
  }
}

void GameReconView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  centrePanel();
}

void GameReconView::centrePanel() {
  _panel->adjustSize();
  _panel->move((width() - _panel->width()) / 2, (height() - _panel->height()) / 2);
}
