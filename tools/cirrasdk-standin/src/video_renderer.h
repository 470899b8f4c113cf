#pragma once

// The stand-in's render thread ("CirraSDKRender"): paints the test pattern
// at the current format's size and rate and hands each frame to the sink.
// Runs while playing; pauses while the game is suspended. The hooks run on
// the render thread after each frame and once per second of play.
//
// Stop returns once neither a hook nor the sink is called any more; from
// inside a sink call (the render thread itself) it returns at once, the
// thread ends after that call and the next Stop (or Start) from another
// thread joins it. SetSink returns once a frame still being
// handed to the previous sink on another thread has been handed over.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CirraSDKInterface.h"
#include "game_rules.h"

namespace cirrasdk_standin {

class VideoRenderer {
 public:
  struct Hooks {
    std::function<void(uint32_t frame_number)> on_frame;
    std::function<void(const VideoFormat& format)> on_second;
  };

  VideoRenderer();
  ~VideoRenderer();
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

  // Stops a running play, then plays from frame 1.
  void Start(Hooks hooks);
  void Stop();
  void SetSink(CGVideoFrameSink* sink);
  void SetPaused(bool paused);
  void SetFormat(const VideoFormat& format);
  void SetLastInput(std::string description);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace cirrasdk_standin
