#pragma once

// The I/O side shared by both roles: one thread that polls the connections,
// extra descriptors the role watches (its listening socket or its folder
// watch) and a wake-up descriptor; it writes queued packets, sends a
// keep-alive on every open connection every 2 s, cuts what arrives into
// messages and runs timed tasks. Handlers run on that thread with no lock
// held; nothing they or a peer's bytes raise (an allocation failure
// included) leaves it.
//
// Messages are read one at a time: each packet is decoded and handed over
// before the next, and only when what it may take once decoded (its
// length's budget) fits beside the messages still out with the host, or
// nothing is out: a message is out until its MessageHold is gone with
// every copy of the call that carried it. A connection reads on only while
// no whole packet waits in its reader. So whatever peers send, what is
// decoded and not let go stays within about 32 MiB, or one message (the
// decoder keeps it within 64 MiB), with at most one packet's bytes waiting
// undecoded on each connection; a peer that sends faster than the host
// takes its messages is held back by its socket.
//
// A connection is adopted with its greeting: the key halves that must pass
// (and, for a client, the connect itself) before it counts as made. Until
// then no handler hears of it, nothing can be sent on it and no keep-alive
// goes out; a greeting that fails or takes too long closes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame_codec.h"
#include "output_buffer.h"
#include "plist_value.h"
#include "scoped_fd.h"

namespace orbion_platform::cirraipc::internal {

// Lets a host's delivered calls run only while the endpoint is started: a
// call handed to the host before stop() and run after it is dropped.
// Recursive so that a delegate call may stop its own endpoint.
class DeliveryGate {
 public:
  void Close();
  void Run(const std::function<void()>& call);

 private:
  std::recursive_mutex mutex_;
  bool open_ = true;
};

// Travels with a message to wherever its handler hands it: the next
// message is read once every copy is gone.
using MessageHold = std::shared_ptr<const void>;

class LinkEngine {
 public:
  using Clock = std::chrono::steady_clock;

  struct Handlers {
    std::function<void(const std::string& id)> connected;
    std::function<void(const std::string& id, const std::string& error)> disconnected;
    std::function<void(const std::string& id, std::uint32_t cmd, std::optional<plist::Value> payload,
                       MessageHold hold)>
        message;
    std::function<void(const char* level, const std::string& line)> log;
  };

  // What must pass on a new connection before it is open.
  struct Greeting {
    bool connecting = false;  // a non-blocking connect still under way
    std::string say;          // written first (once connected)
    std::string expect;       // what the peer must write first
    std::string answer;       // written once `expect` came, before anything else
    Clock::duration patience = std::chrono::seconds(10);
    // On the I/O thread, once the connection is open / gone unopened.
    std::function<void()> passed;
    std::function<void(const std::string& why)> failed;
  };

  explicit LinkEngine(Handlers handlers);
  // Stops.
  ~LinkEngine();
  LinkEngine(const LinkEngine&) = delete;
  LinkEngine& operator=(const LinkEngine&) = delete;

  // Before Start: `on_readable` runs on the I/O thread whenever fd has input.
  void Watch(int fd, std::function<void()> on_readable);
  // Before Start: at most `limit` connections wait for their greeting at
  // once; one more pushes out the one that has waited longest (a flood of
  // silent connections cannot shut out a genuine peer).
  void LimitWaiting(std::size_t limit) { waiting_limit_ = limit; }
  // Runs `task` on the I/O thread soon (the first ones right after Start),
  // or once `delay` has passed. Dropped at Stop.
  void Post(std::function<void()> task);
  void PostAfter(Clock::duration delay, std::function<void()> task);
  bool Start(std::string* error);
  // Joins the I/O thread and closes every connection without handlers,
  // after writing what is queued for it (for 2 s at most).
  // Not from the I/O thread.
  void Stop();
  // True on the I/O thread (a Stop there cannot join it).
  bool OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  // On the I/O thread: adopts a socket under `id` with its greeting. False
  // when the id is taken (fd closed).
  bool Adopt(ScopedFd fd, const std::string& id, Greeting greeting);
  // An open connection or one still greeting.
  bool Has(const std::string& id) const;
  // The open connections.
  std::vector<std::string> Ids() const;
  // Any thread: queues a packet; throws SendError when no open connection
  // is known for id or too much is already waiting for it.
  void Send(const std::string& id, std::string packet);

 private:
  struct Connection;
  class HandOff;
  struct Timed {
    Clock::time_point at;
    std::function<void()> task;
  };
  void Loop();
  void RunDueTasks();
  Clock::time_point NextDeadline(Clock::time_point keep_alive) const;
  void Wake();
  void ServeConnection(const std::string& id, short revents);
  void ServeOpen(const std::string& id, Connection& connection, short revents);
  // True when the connection's whole packet may be decoded now (or is
  // none of a message).
  bool Admitted(const Connection& connection);
  // Hands over the connection's messages one by one while they are
  // admitted, reading on as they need; false when the connection was
  // dropped.
  bool ReadMessages(const std::string& id, Connection& connection);
  // Handles one event of a packet whose message may take `taking` bytes;
  // false when the connection was dropped.
  bool Handle(const std::string& id, FrameEvent event, std::size_t taking);
  void ServeGreeting(const std::string& id, Connection& connection, short revents);
  void ReadGreeting(const std::string& id, Connection& connection);
  void OpenConnection(const std::string& id, Connection& connection);
  void ExpireGreetings();
  bool Flush(Connection& connection);
  // Writes what the socket takes now; false on a write error. Under mutex_.
  bool FlushLocked(Connection& connection);
  void FlushBeforeClosing();
  // Closes a connection: an open one's peer is reported gone, an unopened
  // one's greeting failed.
  void Drop(const std::string& id, const std::string& error);

  Handlers handlers_;
  std::vector<std::pair<int, std::function<void()>>> watches_;
  std::size_t waiting_limit_ = 0;  // 0: no limit
  std::uint64_t adopted_ = 0;
  ScopedFd wake_;
  std::thread thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::function<void()>> tasks_;
  std::vector<Timed> timed_;
  std::map<std::string, std::unique_ptr<Connection>> connections_;
  // What the messages out with the host may take; shared with the holds,
  // which may outlive the engine.
  std::shared_ptr<HandOff> hand_off_;
};

}  // namespace orbion_platform::cirraipc::internal
