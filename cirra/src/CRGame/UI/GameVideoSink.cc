#include "UI/GameVideoSink.h"

#include "MainQueue.h"
#include "UI/GameVideoView.h"

GameVideoSink& GameVideoSink::sharedInstance() {
  // Kept until the process ends: the SDK may hold it that long.
  static auto* sink = new GameVideoSink();
  return *sink;
}

void GameVideoSink::onVideoFrame(int32_t width, int32_t height, int32_t stride, const uint8_t* rgba) {
  if (rgba == nullptr || width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide ||
      stride / 4 < width) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (view_ == nullptr) return;
  }
  // Converted here, off the main thread and off the lock, into the form the
  // window paints without another conversion; the conversion copies the
  // SDK's bytes, which are valid only during this call.
  QImage frame = QImage(rgba, width, height, stride, QImage::Format_RGBA8888).convertToFormat(QImage::Format_RGB32);
  std::lock_guard lock(mutex_);
  if (view_ == nullptr) return;
  newest_ = std::move(frame);
  if (repaintQueued_) return;
  repaintQueued_ = true;
  // The main thread asks for the view attached when the request runs:
  // views come and go on that thread only.
  cirra4orbion::RunOnMain([] { GameVideoSink::sharedInstance().repaintAttachedView(); });
}

void GameVideoSink::repaintAttachedView() {
  GameVideoView* view;
  {
    std::lock_guard lock(mutex_);
    view = view_;
  }
  if (view != nullptr) view->update();
}

void GameVideoSink::attach(GameVideoView* view) {
  std::lock_guard lock(mutex_);
  view_ = view;
  newest_ = QImage();
  repaintQueued_ = false;
}

void GameVideoSink::detach(GameVideoView* view) {
  std::lock_guard lock(mutex_);
  if (view_ != view) return;
  view_ = nullptr;
  newest_ = QImage();
  repaintQueued_ = false;
}

QImage GameVideoSink::takeNewestFrame(GameVideoView* view) {
  std::lock_guard lock(mutex_);
  if (view_ != view) return QImage();
  repaintQueued_ = false;
  return std::exchange(newest_, QImage());
}
