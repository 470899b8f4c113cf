#pragma once

// The stand-in's end of the client's plug-in socket ("ob_gs.socket"): one
// connection with the frame rules of the client's local sockets, carrying
// one GSOrbionMessage per frame.
//
// Threads: one IO thread per link connects, writes the queued frames and
// reads; `on_message` and `on_end` run on it. Send may be called from any
// thread (it only queues). Finish writes what is queued (within a
// deadline), closes and joins; the destructor does the same without
// waiting for the queue.
//
// Peers: the socket file must be a socket of our user, and the server must
// run as our user; a frame length outside 1..16 MiB ends the connection.
//
// Holds: each stretch its reading left the client's socket unread (its
// budget empty, reading_budget.h) is counted in `holds`, which the library
// shares to count its own waits for room; the IO thread tells the count in
// one line on standard error as it ends (kHoldsPlace, hold_count.h).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <memory>
#include <optional>

#include "hold_count.h"
#include "orbion_data_ob_gs.pb.h"
#include "scoped_fd.h"

namespace streamcore_standin {

// The name the holds of the client's socket are told under.
inline constexpr char kHoldsPlace[] = "[GsLink]ob_gs.socket";

// `line` and a line end on standard error, in one write: the lines of
// several threads never interleave.
void WriteToStandardError(const std::string& line);

class GsLink {
 public:
  struct Handlers {
    // One message and the bytes of its frame; the handler may move what
    // it keeps out of the message.
    std::function<void(orbion_data::ob_gs::GSOrbionMessage&, std::size_t frame_bytes)> on_message;
    // The connection could not be made or has ended (not after Finish).
    std::function<void(const std::string& why)> on_end;
  };

  GsLink(std::string socket_path, std::chrono::milliseconds connect_wait, Handlers handlers,
         std::shared_ptr<orbion_platform::HoldCount> holds);
  ~GsLink();
  GsLink(const GsLink&) = delete;
  GsLink& operator=(const GsLink&) = delete;

  // Queues one envelope; false when it cannot be serialized or the link has
  // ended.
  bool Send(const orbion_data::ob_gs::GSOrbionMessage& message);
  // Writes what is queued (at most until `deadline` has passed), then closes.
  void Finish(std::chrono::milliseconds deadline);

 private:
  void Run();
  void Serve();
  bool Connect(orbion_platform::ScopedFd* socket, std::string* why);
  void Wake();

  const std::string socket_path_;
  const std::chrono::milliseconds connect_wait_;
  const Handlers handlers_;
  const std::shared_ptr<orbion_platform::HoldCount> holds_;
  orbion_platform::ScopedFd wake_;
  // Since when the IO thread has left the socket unread (its own).
  std::optional<std::chrono::steady_clock::time_point> unread_since_;

  std::mutex mutex_;
  std::deque<std::string> outgoing_;  // whole frames, under mutex_
  bool ended_ = false;                // under mutex_
  bool finishing_ = false;            // under mutex_
  bool stopping_ = false;             // under mutex_
  std::chrono::steady_clock::time_point finish_by_;
  std::thread thread_;
};

}  // namespace streamcore_standin
