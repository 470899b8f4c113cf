#include "UI/GameGuideViewController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "UI/OverlayButtonClicks.h"

namespace {

QString GuideLocalized(const char* english) { return QCoreApplication::translate("GameGuideViewController", english); }

// The bubble's top lies this far below the anchor's bottom edge, its left
// edge this far left of the anchor's.
constexpr int kGuideGapBelow = 10;
constexpr int kGuideShiftLeft = 3;

}  // namespace

GameGuideViewController::GameGuideViewController() {
  auto* view = new QWidget;
  view->setObjectName("GameGuideView");
  view_ = view;
  _guideView = new QWidget(view);
  _guideView->setObjectName("GameGuideBubble");
  _guideView->setAttribute(Qt::WA_StyledBackground, true);
  _guideView->setStyleSheet(
      "#GameGuideBubble { background-color: rgba(20, 20, 20, 235); border: 1px solid rgb(47, 172, 200);"
      " border-radius: 6px; }");
  auto* text = new QLabel(GuideLocalized("Open the menu here for the screen settings, the window mode and exit"),
                          _guideView);
  QPalette palette = text->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  text->setPalette(palette);
  closeButton_ = new QPushButton(GuideLocalized("Got it"), _guideView);
  closeButton_->setObjectName("GameGuideClose");
  QObject::connect(closeButton_, &QPushButton::clicked, this, [this] { closeAction(); });
  // On the overlay, which lets clicks through to the game.
  new OverlayButtonClicks(closeButton_, view);
  auto* layout = new QVBoxLayout(_guideView);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->addWidget(text);
  layout->addWidget(closeButton_, 0, Qt::AlignRight);
  _guideView->adjustSize();
}

GameGuideViewController::~GameGuideViewController() {
  if (_menuView) _menuView->removeEventFilter(this);
  // The completion may drop this controller from inside the close button's
  // own signal: the view goes once that has returned.
  if (view_) {
    view_->hide();
    view_->deleteLater();
  }
}

void GameGuideViewController::showForView(QWidget* host, QWidget* menuView, std::function<void()> completion) {
  if (!view_ || host == nullptr) return;
  view_->setParent(host);
  view_->setGeometry(host->rect());
  if (menuView != nullptr && menuView->parentWidget() == host) {
    view_->stackUnder(menuView);
  } else {
    view_->raise();
  }
  view_->show();
  _closeBlock = std::move(completion);
  if (_menuView) _menuView->removeEventFilter(this);
  _menuView = menuView;
  iconImageFrameDidChange();
  if (menuView != nullptr) menuView->installEventFilter(this);
}

void GameGuideViewController::iconImageFrameDidChange() {
  if (!view_) return;
  _guideView->adjustSize();
  if (_menuView) {
    // The anchor's frame in the guide view's coordinates.
    const QRect anchor(_menuView->mapTo(view_->window(), QPoint(0, 0)) - view_->mapTo(view_->window(), QPoint(0, 0)),
                       _menuView->size());
    int top = anchor.bottom() + 1 + kGuideGapBelow;
    // An anchor near the bottom edge (the setting button's first place)
    // would leave the bubble cut off, its button out of reach: it goes
    // above the anchor then, as far from it.
    if (top + _guideView->height() > view_->height()) top = anchor.top() - kGuideGapBelow - _guideView->height();
    _guideView->move(anchor.x() - kGuideShiftLeft, top);
  } else {
    // Out of sight below the host's bottom edge.
    _guideView->move(-kGuideShiftLeft, view_->height() + kGuideGapBelow);
  }
}

void GameGuideViewController::closeAction() {
  if (!_closeBlock) return;
  // Taken out before it runs: a second close (a double click, or a close
  // from inside the completion) finds nothing to run.
  std::function<void()> completion = std::move(_closeBlock);
  _closeBlock = nullptr;
  if (view_) {
    view_->hide();
    view_->setParent(nullptr);
  }
  completion();
}

bool GameGuideViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _menuView && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    iconImageFrameDidChange();
  }
  return false;
}
