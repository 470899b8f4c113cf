#pragma once

// The window of the library's dark dialogs: a top-level dialog window with
// a clear background, drawn as a dark rounded panel (19/255 grey, a faint
// white border, corner radius 3) with light text. Key presses are offered
// first to the window's next responder (its controller) and go to the
// usual handling only when that does not take them.

#include <QWidget>

#include <functional>

class QKeyEvent;

class CRDialogBase : public QWidget {
 public:
  using KeyResponder = std::function<bool(QKeyEvent*)>;

  explicit CRDialogBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Dialog);

  // Puts `view` in the window, filling it (the previous content is deleted).
  virtual void setContentView(QWidget* view);
  QWidget* contentView() const { return _contentView; }

  void setNextResponder(KeyResponder responder) { _nextResponder = std::move(responder); }
  bool performKeyEquivalent(QKeyEvent* event);

  static const QColor& BackgroundColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setupDialogBase();

  QWidget* _contentView = nullptr;
  KeyResponder _nextResponder;
};
