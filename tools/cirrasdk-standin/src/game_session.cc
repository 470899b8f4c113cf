/*
 * Answers the requests on one game with statuses picked from the scenario, each posted as its own
 * task to the callback thread. Start settles whether a game is running; Play depends on that and
 * then leaves the later statuses to two hooks that the renderer calls per frame and per second.
 * Session state is read and changed under mutex_, and the renderer is called only after that lock
 * is released. Each posted status carries the gate period it belongs to, so Stop can cut off those
 * still queued; Uninit also makes later requests fail.
 */
#include "game_session.h"

#include <unistd.h>

#include "journal.h"
#include "notifications.h"
#include "status_inbox.h"

namespace cirrasdk_standin {
namespace {

// One failure status anywhere in the script marks the whole start as failed, whatever stands
// before or after it.
bool Fails(const StatusScript& statuses) {
  for (const auto& s : statuses) {
    if (s.status == cg_game_status::kStartFailed || s.status == cg_game_status::kGameStartFailed) return true;
  }
  return false;
}

// The final 1 is after_frames, which plays no part here: Report posts its statuses at once.
ScriptedStatus Failure(int32_t status, const ErrorTriple& error) { return {status, FailureContext(error), 1}; }

}  // namespace

GameSession::GameSession(const Scenario& scenario, CallbackThread& thread) : scenario_(scenario), thread_(thread) {}

// The render hooks hold a raw this, so rendering has to end before the members go.
GameSession::~GameSession() { Stop(); }

std::string GameSession::NewInstanceId() {
  return "standin-instance-" + std::to_string(getpid()) + "-" + std::to_string(++instances_);
}

void GameSession::Report(const Listener& listener, StatusScript statuses) {
  Report(listener, std::move(statuses), gate_->Current());
}

// The period is passed in so that statuses made late, on the render thread, still count for the
// play that caused them and not for whichever period is current by then.
void GameSession::Report(const Listener& listener, StatusScript statuses, CallbackGate::Period period) {
  if (!listener) return;
  for (auto& s : statuses) {
    // The task owns copies of the gate and the listener and never touches this, so it can still
    // run after the session is gone.
    thread_.Post([gate = gate_, listener, period, status = s.status, context = std::move(s.context)] {
      gate->Run(period, [&] {
        Json::Value fields(Json::objectValue);
        fields["status"] = status;
        JournalCallback("onGameStatus", fields);
        listener->onGameStatus(status, context);
      });
    });
  }
}

void GameSession::Start(const std::optional<std::string>& token, int64_t game_id, Listener listener) {
  StatusScript statuses;
  {
    std::lock_guard lock(mutex_);
    if (token) token_ = *token;
    game_id_ = game_id;
    // Token and game id are stored even when the start is refused, so a later retry without a
    // token uses the newest one.
    if (!initialised_) {
      statuses = {Failure(cg_game_status::kStartFailed, kGameNotInitialised)};
    } else {
      instance_id_ = NewInstanceId();
      // The attempt number goes up only for starts made while initialised: the first passes 0, the
      // next 1. A start that the scenario lets fail uses up its number too.
      statuses = StartStatuses(scenario_, attempts_++, !token_.empty(), instance_id_);
      started_ = !Fails(statuses);
    }
    start_listener_ = listener;
  }
  Report(listener, std::move(statuses));
}

void GameSession::Play(CGVideoFrameSink* sink, Listener listener) {
  std::string instance_id;
  {
    std::lock_guard lock(mutex_);
    if (!initialised_ || !started_) {
      ErrorTriple error = initialised_ ? kNoGameStarted : kGameNotInitialised;
      // Reporting with mutex_ held works because Report only posts and never takes mutex_ itself.
      Report(listener, {Failure(cg_game_status::kGameStartFailed, error)});
      return;
    }
    play_listener_ = listener;
    instance_id = instance_id_;
  }
  renderer_.SetSink(sink);
  // Everything of this play belongs to the period it began in: a stop ends
  // it, even for statuses the render thread is about to report.
  const CallbackGate::Period period = gate_->Current();
  // Posted before the renderer starts, so it is queued ahead of the first-frame status.
  Report(listener, {{cg_game_status::kWaitingForFirstVideoFrame, Dictionary{{"code", 0}}, 1}}, period);
  auto script = std::make_shared<const StatusScript>(PlayStatuses(scenario_, instance_id));
  std::shared_ptr<StatusInbox> inbox = StatusInbox::FromEnvironment();
  VideoRenderer::Hooks hooks;
  hooks.on_frame = [this, listener, period, script, inbox, instance_id](uint32_t frame) {
    StatusScript due;
    if (frame == 1) {
      due.push_back({cg_game_status::kFirstVideoFrame, Dictionary{{"code", 0}, {"instanceId", instance_id}}, 1});
    }
    // The match is on equality, so an entry with after_frames 5 is reported on frame 5 and not
    // again. On frame 1 the first-frame status already stands in the list and goes out before
    // scripted ones.
    for (const auto& s : *script) {
      if (s.after_frames == static_cast<int64_t>(frame)) due.push_back(s);
    }
    if (inbox) {
      // Statuses from the inbox go out on the frame that finds them, after the scripted ones;
      // their after_frames is not looked at.
      StatusScript dropped = inbox->Take();
      std::move(dropped.begin(), dropped.end(), std::back_inserter(due));
    }
    if (!due.empty()) Report(listener, std::move(due), period);
    if (ControllerInputAt(scenario_, frame)) {
      Json::Value fields(Json::objectValue);
      fields["frame"] = frame;
      JournalCallback("gameControllerValueChange", fields);
      PostNotification(kGameControllerValueChangeNotification);
    }
  };
  hooks.on_second = [this, listener, period](const VideoFormat& format) {
    Report(listener, {{cg_game_status::kGameStatistic, StatisticsContext(scenario_, format.fps), 1}}, period);
  };
  renderer_.Start(std::move(hooks));
}

void GameSession::SetSink(CGVideoFrameSink* sink) { renderer_.SetSink(sink); }

void GameSession::Schedule(Listener listener) {
  StatusScript statuses;
  {
    std::lock_guard lock(mutex_);
    statuses = initialised_ ? ScheduleStatuses(scenario_, instance_id_)
                            : StatusScript{Failure(cg_game_status::kStartFailed, kGameNotInitialised)};
  }
  Report(listener, std::move(statuses));
}

void GameSession::BandwidthTest(Listener listener) {
  StatusScript statuses;
  {
    std::lock_guard lock(mutex_);
    statuses = initialised_ ? BandwidthTestStatuses(scenario_)
                            : StatusScript{Failure(cg_game_status::kStartFailed, kGameNotInitialised)};
  }
  Report(listener, std::move(statuses));
}

void GameSession::Stop() {
  // Declared outside the locked block so that a listener whose last reference ends here is
  // destroyed without mutex_ held.
  Listener start, play;  // released here, after the last callback
  {
    std::lock_guard lock(mutex_);
    started_ = false;
    start = std::move(start_listener_);
    play = std::move(play_listener_);
  }
  // The renderer stops first so that its hooks add no more statuses; closing the gate then deals
  // with those already queued.
  renderer_.Stop();
  renderer_.SetSink(nullptr);
  gate_->Close();
}

void GameSession::Uninit() {
  {
    std::lock_guard lock(mutex_);
    initialised_ = false;
  }
  // Called after the block above because Stop locks mutex_ again, and a std::mutex must not be
  // locked twice by one thread.
  Stop();
}

void GameSession::SetSuspended(bool suspended) { renderer_.SetPaused(suspended); }

void GameSession::ChannelData(int32_t channel, int32_t len) {
  Listener listener;
  Dictionary reply;
  {
    std::lock_guard lock(mutex_);
    if (!scenario_.channel_reply || !initialised_) return;
    // A running play's listener comes before the start's. After Stop both are null and Report
    // drops the reply.
    listener = play_listener_ ? play_listener_ : start_listener_;
    reply = *scenario_.channel_reply;
  }
  // These two keys overwrite entries of the same name in the scenario's reply.
  reply["channel"] = channel;
  reply["size"] = len;
  Report(listener, {{cg_game_status::kChannelMessage, std::move(reply), 1}});
}

std::optional<Dictionary> GameSession::Tips() {
  std::lock_guard lock(mutex_);
  return GameTips(scenario_, game_id_);
}

void GameSession::ChangeSettings(const std::function<void(VideoSettings&)>& change) {
  VideoFormat format;
  {
    std::lock_guard lock(mutex_);
    // The change runs under mutex_, so it must not call session methods that take the lock, such
    // as Tips or Start.
    change(settings_);
    format = ChooseVideoFormat(settings_);
  }
  renderer_.SetFormat(format);
}

void GameSession::NoteInput(std::string description) { renderer_.SetLastInput(std::move(description)); }

}  // namespace cirrasdk_standin
