#include "CRInputWidget.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "CRKeyboardInputSource.h"
#include "CRLog.h"
#include "CRUtils.h"
#include "user_defaults.h"

namespace {

// X11's Shift bit in a key event's state.
constexpr quint32 kX11ShiftMask = 0x1;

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
    std::string error;
    auto defaults = orbion_platform::UserDefaults::Open(suite, &error);
    if (defaults && !defaults->SetObject("ApplePressAndHoldEnabled", orbion_platform::plist::Value(false), &error)) {
      CR_LOG_ERRO("ApplePressAndHoldEnabled not stored: %s", error.c_str());
    }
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
  // Keys reach here only when no input method took them. With a plain
  // layout they are the game's as they are: ignoring the event hands it to
  // the parent, the game view.
  using orbion_platform::inputsource::InputSourceType;
  if (CRKeyboardInputSource::current()->currentType() == InputSourceType::kKeyboardLayout) {
    event->ignore();
    return;
  }
  _isAsciiKey = false;
  _isCommandKey = false;
  interpretKeyEvent(event);
  if (_isAsciiKey || _isCommandKey) {
    event->ignore();
  } else {
    event->accept();  // committed as text
  }
}

void CRInputWidget::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void CRInputWidget::interpretKeyEvent(const QKeyEvent* event) {
  const QString text = event->text();
  const bool control =
      std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  const bool command = text.isEmpty() || control || (event->modifiers() & Qt::ControlModifier) != 0;
  if (command) {
    // Return, arrows, Delete, Escape and the like: performed by the game.
    _isCommandKey = true;
    return;
  }
  insertText(text);
}

void CRInputWidget::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (!commit.isEmpty() && insertText(commit)) sendKeyToNextResponder(commit.at(0));
  if (commit.isEmpty() || !event->preeditString().isEmpty() || !_markedText.isEmpty()) {
    setMarkedText(event->preeditString(), event->attributes());
  }
  event->accept();
}

bool CRInputWidget::insertText(const QString& text) {
  if (_markedText.isEmpty() && text.size() == 1 && text.at(0).unicode() < 0x80) {
    _isAsciiKey = true;
    return true;
  }
  // A composition committed, or a character no key of the game gives: the
  // game gets it once, as text, and the widget is left empty.
  _markedText.clear();
  QInputMethodEvent end;
  QPlainTextEdit::inputMethodEvent(&end);
  clear();
  resetFrameSize();
  if (auto delegate = _imeDelegate.lock()) delegate->commitImeText(text);
  return false;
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
  // The game takes keys by their place on the keyboard: the event carries
  // the key that types the character, as the keyboard would have sent it.
  const auto stroke = orbion_platform::inputsource::KeyStrokeOfAsciiCharacter(character.unicode());
  const quint32 scanCode = stroke ? stroke->x11KeyCode : 0;
  const bool shift = stroke && stroke->shift;
  const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
  const quint32 nativeModifiers = shift ? kX11ShiftMask : 0;
  const QString text(character);
  QKeyEvent press(QEvent::KeyPress, KeyOf(character), modifiers, scanCode, character.unicode(), nativeModifiers, text);
  QCoreApplication::sendEvent(next, &press);
  QKeyEvent release(QEvent::KeyRelease, KeyOf(character), modifiers, scanCode, character.unicode(), nativeModifiers,
                    text);
  QCoreApplication::sendEvent(next, &release);
}
