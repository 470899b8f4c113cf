#include "video_renderer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "callback_gate.h"
#include "frame_painter.h"
#include "journal.h"

namespace cirrasdk_standin {
namespace {
using Clock = std::chrono::steady_clock;
}

struct VideoRenderer::State {
  std::mutex mutex;
  std::condition_variable wake;
  CGVideoFrameSink* sink = nullptr;
  CallbackGate sink_gate;
  VideoFormat format = kDefaultVideoFormat;
  std::string last_input;
  bool paused = false;
  // Each play is one run; a thread goes on only while its run is current,
  // so a thread left to finish on its own never plays into the next run.
  uint64_t run = 0;
  Hooks hooks;
  std::thread thread;

  void Loop(uint64_t my_run);
  // Paints and delivers one frame; false when stopping.
  bool RenderOne(uint64_t my_run, uint32_t frame_number, Frame* frame, VideoFormat* journalled);
};

void VideoRenderer::State::Loop(uint64_t my_run) {
  pthread_setname_np(pthread_self(), "CirraSDKRender");
  Frame frame;
  VideoFormat journalled{};
  uint32_t frame_number = 0;
  std::unique_lock lock(mutex);
  auto next = Clock::now();
  auto second = next + std::chrono::seconds(1);
  auto stopping = [&] { return run != my_run; };
  while (!stopping()) {
    if (paused) {
      wake.wait(lock, [&] { return stopping() || !paused; });
      next = Clock::now();
      second = next + std::chrono::seconds(1);
      continue;
    }
    // Frame pacing of the stand-in itself, not a wait for an event: short
    // sleeps rather than a timed wait on the condition, because a program
    // whose clocks a test moves (libfaketime) moves its sleeps too, while a
    // condition's monotonic deadline would then lie far ahead of the
    // system's own clock. A stop or pause is seen within one slice.
    if (Clock::now() < next) {
      const auto slice = std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(20));
      lock.unlock();
      std::this_thread::sleep_for(slice);
      lock.lock();
      continue;
    }
    if (stopping() || paused) continue;
    const VideoFormat format = this->format;
    next += std::chrono::microseconds(1000000 / format.fps);
    if (next < Clock::now()) next = Clock::now();  // behind: skip, never burst
    ++frame_number;
    lock.unlock();
    bool go_on = RenderOne(my_run, frame_number, &frame, &journalled);
    lock.lock();
    if (!go_on || stopping()) break;
    auto on_frame = hooks.on_frame;
    const bool new_second = Clock::now() >= second;
    if (new_second) second += std::chrono::seconds(1);
    auto on_second = new_second ? hooks.on_second : nullptr;
    lock.unlock();
    if (on_frame) on_frame(frame_number);
    if (on_second) on_second(format);
    lock.lock();
  }
}

bool VideoRenderer::State::RenderOne(uint64_t my_run, uint32_t frame_number, Frame* frame, VideoFormat* journalled) {
  CGVideoFrameSink* target;
  CallbackGate::Period period;
  VideoFormat format;
  std::string input;
  {
    std::lock_guard lock(mutex);
    if (run != my_run) return false;
    target = sink;
    period = sink_gate.Current();
    format = this->format;
    input = last_input;
  }
  if (!(format == *journalled)) {
    Json::Value fields(Json::objectValue);
    fields["width"] = format.width;
    fields["height"] = format.height;
    fields["fps"] = format.fps;
    JournalCallback("videoFormat", fields);
    *journalled = format;
  }
  if (target == nullptr) return true;  // frames count on without a view
  PaintTestPattern(format.width, format.height, frame_number, input, frame);
  sink_gate.Run(period, [&] { target->onVideoFrame(frame->width, frame->height, frame->stride(), frame->rgba.data()); });
  return true;
}

VideoRenderer::VideoRenderer() : state_(std::make_shared<State>()) {}

VideoRenderer::~VideoRenderer() {
  Stop();
  std::lock_guard lock(state_->mutex);
  if (state_->thread.joinable()) state_->thread.detach();  // released from inside a sink call
}

void VideoRenderer::Start(Hooks hooks) {
  Stop();
  std::lock_guard lock(state_->mutex);
  // Started from inside a sink call: the current thread ends on its own
  // after that call.
  if (state_->thread.joinable()) state_->thread.detach();
  const uint64_t run = ++state_->run;
  state_->paused = false;
  state_->hooks = std::move(hooks);
  // The thread keeps the state alive, so it may outlive a renderer released
  // from inside a sink call.
  state_->thread = std::thread([state = state_, run] { state->Loop(run); });
}

void VideoRenderer::Stop() {
  std::thread thread;
  Hooks hooks;  // released here, off the lock
  {
    std::lock_guard lock(state_->mutex);
    ++state_->run;
    hooks = std::move(state_->hooks);
    state_->hooks = Hooks{};
    // From inside a sink call the thread cannot join itself: it is left in
    // place, ends after that call, and a later stop joins it.
    if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) {
      thread = std::move(state_->thread);
    }
  }
  state_->wake.notify_all();
  if (thread.joinable()) thread.join();
}

void VideoRenderer::SetSink(CGVideoFrameSink* sink) {
  {
    std::lock_guard lock(state_->mutex);
    state_->sink = sink;
  }
  state_->sink_gate.Close();
}

void VideoRenderer::SetPaused(bool paused) {
  {
    std::lock_guard lock(state_->mutex);
    state_->paused = paused;
  }
  state_->wake.notify_all();
}

void VideoRenderer::SetFormat(const VideoFormat& format) {
  {
    std::lock_guard lock(state_->mutex);
    state_->format = format;
  }
  state_->wake.notify_all();
}

void VideoRenderer::SetLastInput(std::string description) {
  std::lock_guard lock(state_->mutex);
  state_->last_input = std::move(description);
}

}  // namespace cirrasdk_standin
