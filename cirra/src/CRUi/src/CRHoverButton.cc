#include "CRHoverButton.h"

#include <QEnterEvent>

CRHoverButton::CRHoverButton(QWidget* parent) : QPushButton(parent) {
  // Qt reports entering and leaving to every widget with hover on; this is
  // what the tracking area over the bounds gives elsewhere.
  setAttribute(Qt::WA_Hover);
}

void CRHoverButton::updateImages() { _imageTmp = icon(); }

void CRHoverButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  updateImages();
  setIcon(_hoverImage);
}

void CRHoverButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  setIcon(_imageTmp);
}

void CRHoverButton::showEvent(QShowEvent* event) {
  QPushButton::showEvent(event);
  if (!_imageTmp.isNull()) setIcon(_imageTmp);
}
