#pragma once

// Where the SDK delivers the game's video: one object for the whole
// process, so that the SDK never holds a sink that is gone, whichever
// thread lets go of a window and whenever. It passes each frame to the
// video view attached now (none: the frame is dropped). The view keeps the
// newest frame only: frames that come faster than the window paints
// replace each other.
//
// Threads: onVideoFrame on the SDK's render thread; attach, detach and
// takeNewestFrame on the main thread. A view detaches itself before it is
// destroyed; detaching waits for a frame being handed over.

#include <QImage>

#include <cstdint>
#include <mutex>
#include <utility>

#include "CirraSDKInterface.h"

class GameVideoView;

class GameVideoSink : public CGVideoFrameSink {
 public:
  // Frames with a larger side are dropped.
  static constexpr int32_t kMaxFrameSide = 8192;

  static GameVideoSink& sharedInstance();

  void onVideoFrame(int32_t width, int32_t height, int32_t stride, const uint8_t* rgba) override;

  // The view that shows the frames from now on (replaces the one before).
  void attach(GameVideoView* view);
  // Only when `view` is the one attached.
  void detach(GameVideoView* view);
  // The frame that came after the last one taken, else a null image; a
  // repaint is asked for again on the next frame.
  QImage takeNewestFrame(GameVideoView* view);
  // Asks the attached view to paint (main thread).
  void repaintAttachedView();

 private:
  GameVideoSink() = default;

  std::mutex mutex_;
  GameVideoView* view_ = nullptr;
  QImage newest_;
  bool repaintQueued_ = false;
};
