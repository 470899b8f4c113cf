#pragma once

// The one-time guide: a bubble that points at the overlay's setting button
// (10 points below it, or above it where the host has no room below; 3
// points further left) and follows it when the button moves. Its view covers the host and lies just below the button,
// which stays clickable above it. Closing the bubble removes the guide and
// runs the completion, once however often it is closed. Main thread.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

class GameGuideViewController : public QObject {
 public:
  GameGuideViewController();
  ~GameGuideViewController() override;
  GameGuideViewController(const GameGuideViewController&) = delete;
  GameGuideViewController& operator=(const GameGuideViewController&) = delete;

  // `host` gets the guide's view; `menuView` is the view it points at.
  void showForView(QWidget* host, QWidget* menuView, std::function<void()> completion);
  // Places the bubble by the anchor (or out of sight when it is gone).
  void iconImageFrameDidChange();
  // The bubble's close control.
  void closeAction();

  QWidget* view() const { return view_; }
  QWidget* guideView() const { return _guideView; }
  QPushButton* closeButton() const { return closeButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> view_;
  QWidget* _guideView = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPointer<QWidget> _menuView;
  std::function<void()> _closeBlock;
};
