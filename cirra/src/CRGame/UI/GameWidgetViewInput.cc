// The overlay's input-method widget: made once, switched on and off by the
// game, and placed at the game's text caret. Main thread.

#include <cmath>

#include "CRInputWidget.h"
#include "CRLog.h"
#include "UI/GameWidgetView.h"

void GameWidgetView::initInputWidget(std::weak_ptr<CRInputWidgetIMEDelegate> delegate) {
  if (inputWidget_ == nullptr) inputWidget_ = new CRInputWidget(this);
  inputWidget_->hide();
  inputWidget_->setImeDelegate(std::move(delegate));
}

void GameWidgetView::activateInputWidget(bool activate) {
  if (inputWidget_ != nullptr) inputWidget_->setActivate(activate);
}

void GameWidgetView::updateInputWidgetPosition(double x, double y1, double y2) {
  if (inputWidget_ == nullptr) return;
  if (!std::isfinite(x) || !std::isfinite(y1) || !std::isfinite(y2)) {
    CR_LOG_ERRO("input method position dropped: %f %f %f", x, y1, y2);
    return;
  }
  // The widget's top at the caret's top (Qt counts from the top): its
  // bottom then lies on the caret's bottom.
  const double w = width();
  const double h = height();
  inputWidget_->updateState(QPoint(static_cast<int>(std::lround(w * x)), static_cast<int>(std::lround(h * y1))),
                            QSize(0, static_cast<int>(std::lround((y2 - y1) * h))));
}
