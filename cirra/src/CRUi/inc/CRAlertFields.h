#pragma once

// What an alert shows: its texts, icon and buttons. The alert model and the
// alert window's controller both hold one.

#include <QImage>
#include <QString>

#include <functional>

struct CRAlertFields {
  QString primaryMessageText;
  QString descriptionMessageText;
  QImage icon;
  // The texts show as written, never read as rich text (a peer's: markup
  // could make a label lay out tables or load files as images).
  bool plainTexts = false;
  bool showSuppressButton = false;
  bool showNavigateButton = false;
  bool showOkButton = true;
  bool okButtonBlueStyle = false;
  // An empty title keeps the interface file's.
  QString okButtonText;
  bool showCancelButton = false;
  bool cancelButtonBlueStyle = false;
  QString cancelButtonText;
  std::function<void()> cancelButtonAction;
  bool showClickButton = false;
  QString clickButtonText;
  std::function<void()> clickButtonAction;
};
