#pragma once

// One local stream socket carrying length-prefixed frames (frame_reader.h),
// either listening (server) or connected (client).
//
// Threads and locks:
// - A server's accept loop runs on one worker of common::ThreadPool; it
//   delivers OnClientConnected there. Each connection has a receive thread
//   of its own, which delivers its frames one at a time, in order, and its
//   disconnect notification. A client's OnConnectedServer runs on the thread
//   that calls Init, before Init returns.
// - Every listener call runs under the socket's listener lock. Lock order:
//   listener lock, then the connection lock, then the send lock; the send
//   lock serialises whole frames, so frames sent from several threads never
//   interleave. SendData may be called from any thread, listener calls
//   included.
// - UnInitialize (and the destructor) wakes the accept loop and every
//   receive thread and waits for them to end, so no thread of the socket
//   outlives it. It must not be called from inside a listener call.
//
// Peers: only a peer running as the process's own user is served (server)
// or used (client); socket files are created with mode 0600. A frame length
// outside 1..kMaxFrameLength ends that connection.
//
// Connections: a server serves one client at a time. A newly accepted
// client replaces the current one: the old connection is closed, its
// remaining frames and its end are not reported, so its end cannot undo the
// state of the new one.
//
// Budgets: what a peer costs the receive threads is paid from the socket's
// budgets (socket_budget.h), which make a connection wait only while one
// its own reads were charged to is in debt. Each such wait is a hold of the
// peer: their number and time are told in one line when the socket closes,
// "[UnixDomainSocket]<name given to Init> held its peer N times for M ms",
// also when there were none.

#include <memory>
#include <string>

#include "socket_budget.h"
#include "socket_listener.h"

namespace orbion_mac::modules {

class UnixDomainSocket : public std::enable_shared_from_this<UnixDomainSocket> {
 public:
  class Pimpl;

  // Socket names given to Init are resolved in `folder` (the deployment's
  // socket folder, "/tmp" by default, for the client's two sockets; tests
  // use folders of their own).
  explicit UnixDomainSocket(std::string folder = "/tmp/");
  // With budgets of the caller's terms (socket_budget.h): a test's, that a
  // few frames empty.
  UnixDomainSocket(std::string folder, SocketBudget budget);
  // Closes like UnInitialize (without its log line when already closed).
  virtual ~UnixDomainSocket();

  UnixDomainSocket(const UnixDomainSocket&) = delete;
  UnixDomainSocket& operator=(const UnixDomainSocket&) = delete;

  // Server: removes a stale file at folder + name, listens there and starts
  // accepting. Client: connects to folder + name, once, if that file is a
  // socket of our user served by our user. True when listening or
  // connected, also when already initialized. False after UnInitialize.
  bool Init(EnumOrbionSocketType type, std::string name);
  // Stops accepting and receiving, closes every descriptor, waits for the
  // socket's threads and removes a server's socket file. The last call.
  void UnInitialize();
  // One frame with the `len` bytes of `data` as its payload. True when the
  // whole frame was written to the current connection.
  bool SendData(std::unique_ptr<char[]> data, int len);
  // Always true. Listeners added after Init get only later events.
  bool AddRecvDataListener(std::weak_ptr<SocketListener> listener);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac::modules
