#pragma once

// The I/O side shared by both roles: one thread that polls the open
// connections, extra descriptors the role watches (its listening socket or
// its folder watch) and a wake-up descriptor; it writes queued packets,
// sends a keep-alive on every connection every 2 s, and cuts what arrives
// into messages. Handlers run on that thread with no lock held.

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

class LinkEngine {
 public:
  struct Handlers {
    std::function<void(const std::string& id)> connected;
    std::function<void(const std::string& id, const std::string& error)> disconnected;
    std::function<void(const std::string& id, std::uint32_t cmd, std::optional<plist::Value> payload)> message;
    std::function<void(const char* level, const std::string& line)> log;
  };

  explicit LinkEngine(Handlers handlers);
  // Stops.
  ~LinkEngine();
  LinkEngine(const LinkEngine&) = delete;
  LinkEngine& operator=(const LinkEngine&) = delete;

  // Before Start: `on_readable` runs on the I/O thread whenever fd has input.
  void Watch(int fd, std::function<void()> on_readable);
  // Runs `task` on the I/O thread soon (the first ones right after Start).
  void Post(std::function<void()> task);
  bool Start(std::string* error);
  // Joins the I/O thread and closes every connection without handlers,
  // after writing what is queued for it (for 2 s at most).
  // Not from the I/O thread.
  void Stop();
  // True on the I/O thread (a Stop there cannot join it).
  bool OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

  // On the I/O thread: adopts a connected socket under `id`; the connected
  // handler runs. False when the id is taken (fd closed).
  bool Add(ScopedFd fd, const std::string& id);
  bool Has(const std::string& id) const;
  std::vector<std::string> Ids() const;
  // Any thread: queues a packet; throws SendError when no connection is
  // known for id or too much is already waiting for it.
  void Send(const std::string& id, std::string packet);

 private:
  struct Connection;
  void Loop();
  void Wake();
  void ServeConnection(const std::string& id, short revents);
  bool Flush(Connection& connection);
  // Writes what the socket takes now; false on a write error. Under mutex_.
  bool FlushLocked(Connection& connection);
  void FlushBeforeClosing();
  void Drop(const std::string& id, const std::string& error);

  Handlers handlers_;
  std::vector<std::pair<int, std::function<void()>>> watches_;
  ScopedFd wake_;
  std::thread thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::function<void()>> tasks_;
  std::map<std::string, std::unique_ptr<Connection>> connections_;
};

}  // namespace orbion_platform::cirraipc::internal
