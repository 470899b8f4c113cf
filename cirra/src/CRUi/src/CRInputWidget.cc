#include "CRInputWidget.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <cmath>
#include <mutex>

#include "CRLog.h"
#include "CRUtils.h"
#include "user_defaults.h"

namespace {

// The key code of a printable ASCII character: Qt's codes for letters are
// their capitals, and for the rest their own code points.
int KeyOf(QChar character) {
  const ushort c = character.unicode();
  if (c >= 'a' && c <= 'z') return Qt::Key_A + (c - 'a');
  if (c == '\r' || c == '\n') return Qt::Key_Return;
  if (c == '\t') return Qt::Key_Tab;
  if (c == 0x1b) return Qt::Key_Escape;
  if (c == 0x08 || c == 0x7f) return Qt::Key_Backspace;
  return c;
}

// The program's own defaults (the suite named by its bundle identifier):
// the press-and-hold accent menu off, so that held keys repeat in the game.
void TurnOffPressAndHold() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string suite = CRUtils::appBundleID();
    if (!orbion_platform::UserDefaults::IsValidSuiteName(suite)) return;
    if (auto defaults = orbion_platform::UserDefaults::Open(suite)) defaults->SetBool("ApplePressAndHoldEnabled", false);
  });
}

}  // namespace

CRInputWidget::CRInputWidget(QWidget* parent) : QPlainTextEdit(parent) { setupInputWidget(); }

void CRInputWidget::setupInputWidget() {
  TurnOffPressAndHold();
  setAttribute(Qt::WA_InputMethodEnabled);
  setFrameStyle(QFrame::NoFrame);
  setStyleSheet(QString("QPlainTextEdit { background: rgba(255, 255, 255, %1); border: none; }")
                    .arg(kBackgroundAlpha, 0, 'f', 8));
  setCursorWidth(0);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setWordWrapMode(QTextOption::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMaximumBlockCount(1);
  document()->setDocumentMargin(0);
  document()->setDefaultTextOption(QTextOption(Qt::AlignLeft));
  const int padding = static_cast<int>(kLineFragmentPadding);
  setViewportMargins(padding, 0, padding, 0);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(0, 0);
  resize(0, kHeight);
  hide();
}

void CRInputWidget::setActivate(bool activate) {
  if (activate) {
    CR_LOG_INFO("input method is on");
    show();
    setFocus(Qt::OtherFocusReason);
  } else {
    CR_LOG_INFO("input method is off");
    hide();
    if (QWidget* focus = window()->focusWidget()) focus->clearFocus();
  }
}

void CRInputWidget::updateState(const QPoint& point, const QSize& size) {
  move(point);
  resize(width(), size.height());
  if (isVisible()) setFocus(Qt::OtherFocusReason);
}

void CRInputWidget::resetFrameSize() { resize(0, height()); }

void CRInputWidget::updateWidthWithTextWidth(double textWidth) {
  resize(static_cast<int>(std::ceil(textWidth + 2 * kLineFragmentPadding)), height());
}

void CRInputWidget::keyPressEvent(QKeyEvent* event) {
  // Keys reach here only when no input method took them: they are the
  // game's. Ignoring the event hands it to the parent, the game view.
  const QString text = event->text();
  _isAsciiKey = text.size() == 1 && text.at(0).unicode() >= 0x20 && text.at(0).unicode() < 0x7f;
  _isCommandKey = !_isAsciiKey;
  event->ignore();
}

void CRInputWidget::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void CRInputWidget::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty()) insertText(event->commitString());
  if (event->commitString().isEmpty() || !event->preeditString().isEmpty() || !_markedText.isEmpty()) {
    setMarkedText(event->preeditString(), event->attributes());
  }
  event->accept();
}

void CRInputWidget::insertText(const QString& text) {
  if (_markedText.isEmpty() && text.size() == 1 && text.at(0).unicode() < 0x80) {
    // An input method passing a Latin key through: the game gets the key.
    _isAsciiKey = true;
    sendKeyToNextResponder(text.at(0));
    return;
  }
  // A composition committed, or a character no key gives: the game gets it
  // once, as text, and the widget is left empty.
  _markedText.clear();
  QInputMethodEvent end;
  QPlainTextEdit::inputMethodEvent(&end);
  clear();
  resetFrameSize();
  if (_imeDelegate != nullptr) _imeDelegate->commitImeText(text);
}

void CRInputWidget::setMarkedText(const QString& text, const QList<QInputMethodEvent::Attribute>& attributes) {
  updateWidthWithTextWidth(fontMetrics().horizontalAdvance(text));
  _markedText = text;
  QInputMethodEvent show(text, attributes);
  QPlainTextEdit::inputMethodEvent(&show);
  if (text.isEmpty()) resetFrameSize();
}

void CRInputWidget::sendKeyToNextResponder(QChar character) {
  QWidget* next = parentWidget();
  if (next == nullptr) return;
  const QString text(character);
  QKeyEvent press(QEvent::KeyPress, KeyOf(character), Qt::NoModifier, text);
  QCoreApplication::sendEvent(next, &press);
  QKeyEvent release(QEvent::KeyRelease, KeyOf(character), Qt::NoModifier, text);
  QCoreApplication::sendEvent(next, &release);
}
