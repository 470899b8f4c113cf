#pragma once

// The game window's black content: it holds the video view (and, above it,
// the window's other views) over its whole area. It never takes the
// keyboard focus: keys go to the window and on to its controller.

#include <QWidget>

class GameCursorView;
class GameVideoView;
class GameWidgetView;

class GameRootView : public QWidget {
 public:
  explicit GameRootView(QWidget* parent = nullptr);

  GameVideoView* videoView() const { return videoView_; }
  GameCursorView* cursorView() const { return cursorView_; }
  GameWidgetView* widgetView() const { return widgetView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  GameVideoView* videoView_;
  GameCursorView* cursorView_;  // above the video
  GameWidgetView* widgetView_;  // the overlay, on top
};
