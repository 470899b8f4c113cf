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

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "orbion_data_ob_gs.pb.h"
#include "scoped_fd.h"

namespace streamcore_standin {

class GsLink {
 public:
  struct Handlers {
    // One message and the bytes of its frame; the handler may move what
    // it keeps out of the message.
    std::function<void(orbion_data::ob_gs::GSOrbionMessage&, std::size_t frame_bytes)> on_message;
    // The connection could not be made or has ended (not after Finish).
    std::function<void(const std::string& why)> on_end;
  };

  GsLink(std::string socket_path, std::chrono::milliseconds connect_wait, Handlers handlers);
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
  bool Connect(orbion_platform::ScopedFd* socket, std::string* why);
  void Wake();

  const std::string socket_path_;
  const std::chrono::milliseconds connect_wait_;
  const Handlers handlers_;
  orbion_platform::ScopedFd wake_;

  std::mutex mutex_;
  std::deque<std::string> outgoing_;  // whole frames, under mutex_
  bool ended_ = false;                // under mutex_
  bool finishing_ = false;            // under mutex_
  bool stopping_ = false;             // under mutex_
  std::chrono::steady_clock::time_point finish_by_;
  std::thread thread_;
};

}  // namespace streamcore_standin
