#pragma once

// The game side of one SDK object of the stand-in: start, play, schedule,
// bandwidth test, channel data, settings and input, answered from the
// scenario. Statuses go to the listener of the call that caused them, on
// the SDK thread, in order; the frames and the per-second statistics come
// from the render thread. Once Stop has returned, no status and no frame
// is delivered (see CallbackGate and VideoRenderer for calls from inside).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CirraSDKInterface.h"
#include "callback_gate.h"
#include "callback_thread.h"
#include "game_rules.h"
#include "scenario.h"
#include "video_renderer.h"

namespace cirrasdk_standin {

class GameSession {
 public:
  using Listener = std::shared_ptr<CGGameStatusResultListener>;

  GameSession(const Scenario& scenario, CallbackThread& thread);
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // `token`: the start's token; nullopt for a retry with the stored one.
  void Start(const std::optional<std::string>& token, int64_t game_id, Listener listener);
  void Play(CGVideoFrameSink* sink, Listener listener);
  void SetSink(CGVideoFrameSink* sink);
  void Schedule(Listener listener);
  void BandwidthTest(Listener listener);
  void Stop();
  // Ends the game for good: later requests are refused.
  void Uninit();
  void SetSuspended(bool suspended);
  void ChannelData(int32_t channel, int32_t len);
  std::optional<Dictionary> Tips();
  // Applies a change of the video settings.
  void ChangeSettings(const std::function<void(VideoSettings&)>& change);
  void NoteInput(std::string description);

 private:
  void Report(const Listener& listener, StatusScript statuses);
  void Report(const Listener& listener, StatusScript statuses, CallbackGate::Period period);
  std::string NewInstanceId();

  const Scenario scenario_;
  CallbackThread& thread_;
  // Shared with the queued status tasks, which may outlive this object when
  // the SDK object is released on its own thread.
  const std::shared_ptr<CallbackGate> gate_ = std::make_shared<CallbackGate>();
  VideoRenderer renderer_;

  std::mutex mutex_;
  bool initialised_ = true;
  bool started_ = false;
  std::string token_;
  int64_t game_id_ = 0;
  size_t attempts_ = 0;
  uint64_t instances_ = 0;
  std::string instance_id_;
  Listener start_listener_;
  Listener play_listener_;
  VideoSettings settings_;
};

}  // namespace cirrasdk_standin
