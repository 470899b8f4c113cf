#pragma once

// A one-line text view placed at the game's text caret so that the user can
// type into a streamed game through the system's input methods while plain
// keys keep going to the game. Keys the input method does not take go on to
// the next responder (the parent widget: the game view); the composition is
// shown inside the widget, which widens to fit it; committed text is not
// kept but handed once to the delegate, which sends it to the game as text.
// A single ASCII character that an input method passes through reaches the
// game as a key, not as text. With a plain keyboard layout (the keyboard
// input source, CRKeyboardInputSource) every key goes on untouched. Main
// thread only.

#include <QPlainTextEdit>

#include <memory>

class QInputMethodEvent;
class QKeyEvent;

class CRInputWidgetIMEDelegate {
 public:
  virtual ~CRInputWidgetIMEDelegate() = default;
  virtual void commitImeText(const QString& text) = 0;
};

class CRInputWidget : public QPlainTextEdit {
 public:
  static constexpr int kHeight = 16;
  // Space on each side of the text, as a text container pads its lines.
  static constexpr double kLineFragmentPadding = 5.0;
  static constexpr double kBackgroundAlpha = 0.31415926;

  explicit CRInputWidget(QWidget* parent = nullptr);

  void setupInputWidget();
  // On: shows the widget and gives it the keyboard focus; off: hides it and
  // takes the focus from the window.
  void setActivate(bool activate);
  // Follows the game's caret: origin to `point`, height from `size`.
  void updateState(const QPoint& point, const QSize& size);
  void resetFrameSize();
  void updateWidthWithTextWidth(double textWidth);

  // Held weakly: a delegate that is gone gets no more text.
  void setImeDelegate(std::weak_ptr<CRInputWidgetIMEDelegate> delegate) { _imeDelegate = std::move(delegate); }
  std::shared_ptr<CRInputWidgetIMEDelegate> imeDelegate() const { return _imeDelegate.lock(); }

  bool isAsciiKey() const { return _isAsciiKey; }
  bool isCommandKey() const { return _isCommandKey; }
  const QString& markedText() const { return _markedText; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  // What the text view makes of a key the input method left: a character
  // (insertText) or an editing command.
  void interpretKeyEvent(const QKeyEvent* event);
  // True when the text was a single ASCII character outside a composition,
  // which is the game's as a key; otherwise it is committed.
  bool insertText(const QString& text);
  void setMarkedText(const QString& text, const QList<QInputMethodEvent::Attribute>& attributes);
  // An ASCII character an input method handed over as text, sent on as the
  // key that types it.
  void sendKeyToNextResponder(QChar character);

  std::weak_ptr<CRInputWidgetIMEDelegate> _imeDelegate;
  bool _isAsciiKey = false;
  bool _isCommandKey = false;
  QString _markedText;
};
