#pragma once

// The surface the game's video shows in: the newest frame the SDK
// delivered (through GameVideoSink), stretched over the whole view, black
// before the first. Main thread.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

class GameVideoView : public QWidget {
 public:
  explicit GameVideoView(QWidget* parent = nullptr);
  // Detaches from the sink.
  ~GameVideoView() override;

  // Called with the view's new size after each change of it.
  void setFrameChangeHandler(std::function<void(int width, int height)> handler);
  // Frames painted so far.
  uint64_t framesPainted() const { return framesPainted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage shown_;
  uint64_t framesPainted_ = 0;
  std::function<void(int, int)> frameChangeHandler_;
};
