#include "crgame_launcher.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "CREventNames.h"
#include "CRMainQueue.h"
#include "launcher_rules.h"
#include "line_budget.h"

namespace crgame_launcher {
namespace {

using orbion_platform::cirraipc::SendError;
using orbion_platform::cirraipc::Server;

// How long the game program may take to end after SIGTERM before it is
// killed; and how long its end is then awaited at most.
constexpr std::chrono::seconds kTermGrace{10};
constexpr std::chrono::seconds kKillWait{30};

// SIGTERM for the game program, addressed to the process; 0 or the error
// number. The program takes its stop signals in one thread of its own
// (sigwaitinfo), with them blocked in every other: a signal sent to one
// of its threads (tgkill) would stay pending on that thread for good.
int TerminateGameProgram(pid_t pid) { return kill(pid, SIGTERM) == 0 ? 0 : errno; }

}  // namespace

CRGameLauncher::CRGameLauncher(std::string crgame_path, Post post, Log log, Defer defer)
    : crgame_path_(std::move(crgame_path)), post_(std::move(post)), log_(std::move(log)), defer_(std::move(defer)) {}

CRGameLauncher::~CRGameLauncher() {
  Stop();
  WaitUntilStopped();
}

pid_t CRGameLauncher::game_pid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_;
}

bool CRGameLauncher::Launch(const Dictionary& launch_context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_ || stopping_) {
      log_("WARN", "a game was already launched; this launch is ignored");
      return false;
    }
    start_payload_ = StartCommandPayload(launch_context);
    std::string protocol = "cirraipc" + std::to_string(getpid());
    // A round of the link's calls runs on its thread; what they queue for
    // the plug-in program's main thread (a status's event each) goes there
    // together.
    server_ = std::make_shared<Server>(protocol, [](std::function<void()> call) {
      CRMainQueue::Together together;
      call();
    });
    server_->setDelegate(this);
    server_->setLogSink(log_);
  }
  std::string error;
  if (!server_->start(&error)) {
    log_("ERRO", "cannot serve the game link: " + error);
    Finish("no link");
    return false;
  }
  pid_t pid;
  {
    // Held over the start: a game program that says hello at once is
    // checked against its pid only once the pid is known.
    std::lock_guard<std::mutex> lock(mutex_);
    pid = orbion_platform::SpawnProcess(crgame_path_, {"-ppid", std::to_string(getpid())}, &error);
    if (pid > 0) pid_ = pid;
  }
  if (pid <= 0) {
    log_("ERRO", "cannot start " + crgame_path_ + ": " + error);
    server_->stop();
    Finish("no game program");
    return false;
  }
  log_("INFO", "started " + crgame_path_ + " as " + std::to_string(pid));
  auto on_exit = [this](pid_t ended, int status) {
    // Also after a stop, when nothing more is posted: the order in which
    // the programs of a game end shows in the log.
    log_("INFO", "game program " + std::to_string(ended) + " ended, wait status " + std::to_string(status));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exited_ = true;
    }
    exited_changed_.notify_all();
    Finish("game program ended with status " + std::to_string(status));
  };
  if (!reaper_.Watch(pid, on_exit)) on_exit(pid, -1);
  return true;
}

void CRGameLauncher::StreamHostMessage(const Dictionary& context) {
  std::string game;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    game = game_client_;
  }
  const auto data = context.find("data");
  if (game.empty() || data == context.end()) {
    LogLimited(dropped_lines_, "WARN", [&] {
      return std::string(game.empty() ? "stream-host message before the game program said hello: dropped"
                                      : "stream-host message without data: dropped");
    });
    return;
  }
  // A game program that does not read: what comes past the bound is
  // dropped (the link's own would hold 64 MiB).
  const std::size_t waiting = server_->waitingBytes(game);
  if (waiting > kMaxWaitingForGame) {
    LogLimited(backlog_lines_, "WARN", [&] {
      return "stream-host message dropped: " + std::to_string(waiting) + " bytes wait for the game program";
    });
    return;
  }
  FillChannelDataPayload(context, &channel_payload_);  // it has data: looked at above
  if (Send(channel_payload_, kChannelData, game, defer_ != nullptr) && defer_) WriteSoon();
  // A long message's storage is not kept for the next.
  const Value& bytes = data->second;
  const std::size_t length = bytes.AsData() ? bytes.AsData()->size() : bytes.AsString() ? bytes.AsString()->size() : 0;
  if (length > kKeptPayloadBytes) channel_payload_ = Value();
}

void CRGameLauncher::WriteSoon() {
  if (write_due_) return;
  write_due_ = true;
  std::weak_ptr<Server> server = server_;
  // The flag is this thread's, and so is the deferred call: the launcher
  // is gone only when the server is.
  defer_([this, server] {
    if (auto alive = server.lock()) {
      write_due_ = false;
      alive->writeQueued();
    }
  });
}

void CRGameLauncher::WriteLimited(CRLogLimit& limit, const char* level, const std::string& line,
                                  std::uint64_t held_back) {
  log_(level, line);
  // The sink writes a record around each line: its bytes are guessed.
  std::size_t bytes = orbion_platform::LineBudget::WrittenBytes(line.size());
  if (held_back > 0) {
    const std::string count = "[the line above: " + std::to_string(held_back) + " more since it was last written]";
    log_(level, count);
    bytes += orbion_platform::LineBudget::WrittenBytes(count.size());
  }
  limit.spent(bytes);
}

void CRGameLauncher::Stop() {
  pid_t pid;
  int term_error = 0;
  std::shared_ptr<StopDone> done;
  // What was handed over for the game program goes out before it is told
  // to end: the write asked for after the stop's turn on the main queue
  // would never come (the plug-in program ends with that turn).
  if (server_) server_->writeQueued();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Made with the flag: whoever sees the stop begun can wait for its end.
    stop_done_ = done = std::make_shared<StopDone>();
    pid = exited_ ? 0 : pid_;
    if (pid > 0) {
      term_error = TerminateGameProgram(pid);
      // A stopped program (SIGSTOP, a debugger) keeps the SIGTERM pending
      // until it goes on: it is continued, and ends at once.
      kill(pid, SIGCONT);
    }
  }
  // The order of the stop and the program's end shows in the log.
  if (pid > 0) {
    log_(term_error == 0 ? "INFO" : "WARN", "stop: SIGTERM to game program " + std::to_string(pid) +
                                                (term_error == 0 ? " sent" : ": " + std::string(std::strerror(term_error))));
  }
  std::lock_guard<std::mutex> lock(done->mutex);
  std::thread stopper([this, pid, done] {
    FinishStop(pid);
    // The launcher may be gone from here on.
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  });
  done->thread = stopper.get_id();
  stopper.detach();
}

void CRGameLauncher::FinishStop(pid_t pid) {
  if (pid > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!exited_changed_.wait_for(lock, kTermGrace, [this] { return exited_; })) {
      log_("WARN", "the game program did not end on SIGTERM: killed");
      kill(pid, SIGKILL);
      exited_changed_.wait_for(lock, kKillWait, [this] { return exited_; });
    }
  }
  if (server_) server_->stop();
}

void CRGameLauncher::WaitUntilStopped() {
  std::shared_ptr<StopDone> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done = stop_done_;
  }
  if (!done) return;
  std::unique_lock<std::mutex> lock(done->mutex);
  if (done->thread == std::this_thread::get_id()) return;
  done->changed.wait(lock, [&done] { return done->done; });
}

bool CRGameLauncher::Send(const orbion_platform::plist::Value& payload, std::uint32_t cmd, const std::string& id,
                          bool later) {
  try {
    if (later) {
      server_->sendDataLater(payload, cmd, id);
    } else {
      server_->sendData(payload, cmd, id);
    }
    return true;
  } catch (const SendError& e) {
    LogLimited(unsent_lines_, "ERRO", [&] { return "command " + std::to_string(cmd) + " not sent: " + e.what(); });
    return false;
  }
}

void CRGameLauncher::Finish(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || stopping_) return;
    finished_ = true;
  }
  log_("INFO", "game finished: " + why);
  post_(CIRRA_EVENT_GAME_FINISHED, std::nullopt);
}

bool CRGameLauncher::IsGame(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !game_client_.empty() && id == game_client_;
}

void CRGameLauncher::clientConnected(const std::string& id) {
  LogLimited(connected_lines_, "INFO", [&] { return "game link: " + id + " connected"; });
}

void CRGameLauncher::clientDisconnected(const std::string& id, const std::string& error) {
  if (IsGame(id)) Finish("link lost: " + error);
}

void CRGameLauncher::didReceiveData(const std::optional<orbion_platform::plist::Value>& payload, std::uint32_t cmd,
                                    const std::string& id) {
  Received(payload, cmd, id);
}

void CRGameLauncher::didReceiveMessage(orbion_platform::cirraipc::ReceivedMessage message, const std::string& id) {
  Received(std::move(message.payload), message.cmd, id);
}

void CRGameLauncher::Received(std::optional<orbion_platform::plist::Value> payload, std::uint32_t cmd,
                              const std::string& id) {
  if (cmd == kHello) {
    orbion_platform::plist::Value start;
    bool hello_refused = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the program this launcher started may play the game.
      if (HelloPid(payload) != pid_ || !game_client_.empty() || stopping_) {
        hello_refused = true;
      } else {
        game_client_ = id;
        start = start_payload_;
      }
    }
    // Any local process may send hellos: held to their family's budget.
    if (hello_refused) {
      LogLimited(hello_lines_, "WARN", [&] { return "hello from " + id + " is not the game program's: ignored"; });
      return;
    }
    Send(start, kStartGame, id);
    Send(orbion_platform::plist::Value(Dictionary{{"play", true}}), kPlay, id);
    post_(CIRRA_EVENT_GAME_STARTED, std::nullopt);
    return;
  }
  if (!IsGame(id)) return;
  switch (cmd) {
    case kGameStatus: {
      if (!payload) return;
      for (auto& post : PostsForStatus(std::move(*payload))) {
        if (post.name == CIRRA_EVENT_FIRST_FRAME_COMMING) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (first_frame_posted_) continue;
          first_frame_posted_ = true;
        }
        post_(post.name, std::move(post.context));
      }
      return;
    }
    case kStartRefused: {
      log_("ERRO", "the game program could not start the game");
      Finish("start refused");
      // The program stays up without a game: end it.
      std::lock_guard<std::mutex> lock(mutex_);
      if (pid_ > 0 && !exited_) TerminateGameProgram(pid_);
      return;
    }
    case kExiting:
      Finish("the game program is ending");
      return;
    default:
      return;
  }
}

}  // namespace crgame_launcher
