#pragma once

// Runs the game window program for the plug-in program: starts it with
// "-ppid <this pid>", serves its command link ("cirraipc<this pid>"), tells
// it which game to start and to play once it says hello, and turns its
// reports into the plug-in program's events. One game per launcher.
//
// Link calls run on the link's own thread; posts go through the `post`
// function, which must be safe from any thread (the event center's is).
// Launch, Stop and WaitUntilStopped are called from one thread (the
// plug-in program's main thread).

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "CRLog.h"
#include "cirraipc.h"
#include "plist_value.h"
#include "workspace.h"

namespace crgame_launcher {

class CRGameLauncher : public orbion_platform::cirraipc::ServerDelegate {
 public:
  using Dictionary = orbion_platform::plist::Value::Dictionary;
  // Takes the context: a status's is posted as it was read.
  using Post = std::function<void(const std::string& name, std::optional<Dictionary> context)>;
  using Log = orbion_platform::cirraipc::LogSink;
  // Runs a call later on the thread that hands the launcher stream-host
  // messages, after what that thread runs now (the plug-in program's main
  // queue).
  using Defer = std::function<void(std::function<void()>)>;

  // With `defer`, the stream-host messages handed over in one go (the
  // plug-in program relays those that came together in one hop) reach the
  // game program in one write; without, each is written as it comes.
  CRGameLauncher(std::string crgame_path, Post post, Log log, Defer defer = {});
  // Stops, and waits until the stop is done (see WaitUntilStopped).
  ~CRGameLauncher() override;
  CRGameLauncher(const CRGameLauncher&) = delete;
  CRGameLauncher& operator=(const CRGameLauncher&) = delete;

  // Serves the link and starts the game program for the launch event's
  // context. False (logged, and the game reported finished) when either
  // fails; false without a post when a game was already launched.
  bool Launch(const Dictionary& launch_context);
  // Hands a stream-host message to the game program: dropped, with a log
  // line, before it said hello, and while more than kMaxWaitingForGame
  // wait for a game program that does not read (counted in the line).
  void StreamHostMessage(const Dictionary& context);
  static constexpr std::size_t kMaxWaitingForGame = 4u << 20;
  // A channel-data payload's storage longer than this is not kept.
  static constexpr std::size_t kKeptPayloadBytes = 4096;
  // Ends the game program without waiting on the caller's thread (the
  // plug-in program's main thread must stay free): SIGTERM, then SIGCONT,
  // since a stopped program takes its SIGTERM only once continued. A
  // thread of the launcher then waits for its end (SIGKILL when it is still
  // there after a grace period) and stops serving. Nothing is posted from
  // then on. A second call does nothing.
  void Stop();
  // Waits until the stop is done: the game program ended (or could not be
  // ended) and the link no longer served.
  void WaitUntilStopped();

  // The game program's process id (0 before the launch).
  pid_t game_pid() const;

  // The link's calls.
  void clientConnected(const std::string& id) override;
  void clientDisconnected(const std::string& id, const std::string& error) override;
  void didReceiveData(const std::optional<orbion_platform::plist::Value>& payload, std::uint32_t cmd,
                      const std::string& id) override;
  // The message whole: its payload is taken as it came (a channel
  // message's data moved on, never copied).
  void didReceiveMessage(orbion_platform::cirraipc::ReceivedMessage message, const std::string& id) override;

 private:
  // False (logged, limited) when it could not be sent; `later`: it waits
  // for the server's writeQueued().
  bool Send(const orbion_platform::plist::Value& payload, std::uint32_t cmd, const std::string& id,
            bool later = false);
  // A line the peers can cause one after another: written while its
  // family's budget of log bytes holds anything, with the count of those
  // held back before it (CRLogLimit). `make` makes the line only when it
  // is written: one held back costs no formatting.
  template <typename Make>
  void LogLimited(CRLogLimit& limit, const char* level, const Make& make) {
    std::uint64_t held_back = 0;
    if (limit.pass(&held_back)) WriteLimited(limit, level, make(), held_back);
  }
  void WriteLimited(CRLogLimit& limit, const char* level, const std::string& line, std::uint64_t held_back);
  // Posts the game's end once (never after Stop).
  void Finish(const std::string& why);
  // The stopping thread's work: the wait for the game program's end (and
  // the kill), then the link's end.
  void FinishStop(pid_t pid);
  bool IsGame(const std::string& id);
  // A message of the game program's link.
  void Received(std::optional<orbion_platform::plist::Value> payload, std::uint32_t cmd, const std::string& id);

  // Has what waits for the game program written once the messages handed
  // over with this one have been sent.
  void WriteSoon();

  const std::string crgame_path_;
  const Post post_;
  const Log log_;
  const Defer defer_;
  // Shared with a deferred write, which may come after the launcher went.
  std::shared_ptr<orbion_platform::cirraipc::Server> server_;
  bool write_due_ = false;  // on the thread of the stream-host messages
  // The last channel-data payload, refilled for the next (same thread).
  orbion_platform::plist::Value channel_payload_;
  mutable std::mutex mutex_;
  std::condition_variable exited_changed_;
  pid_t pid_ = 0;
  bool exited_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  bool first_frame_posted_ = false;
  std::string game_client_;
  // The lines about stream-host messages dropped (before the hello or
  // without data; past the bound) and commands not sent; and those of
  // the link's peers: connections and hellos not the game program's. Each
  // family's budget holds for all the link's connections.
  CRLogLimit dropped_lines_, backlog_lines_, unsent_lines_, connected_lines_, hello_lines_;
  orbion_platform::plist::Value start_payload_;
  // The stopping thread, started by the first Stop, runs detached: the
  // plug-in program ends without tearing plug-ins down, and a finished but
  // never joined thread would count as leaked then. It tells its end
  // through this, which it shares, so that it may still touch it once the
  // launcher may go.
  struct StopDone {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread::id thread;
  };
  std::shared_ptr<StopDone> stop_done_;  // set with stopping_, under mutex_
  // Last: destroyed first, its thread (which runs the exit callback on
  // the fields above) is joined before they go.
  orbion_platform::ChildReaper reaper_;
};

}  // namespace crgame_launcher
