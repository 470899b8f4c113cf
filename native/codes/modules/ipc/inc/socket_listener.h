#pragma once

// What a UnixDomainSocket tells its listeners.
//
// Threads: see unix_domain_socket.h. Every call is made with the socket's
// listener lock held; a listener must not call AddRecvDataListener or
// UnInitialize of the same socket from inside a call.

#include <cstdint>

namespace orbion_mac::modules {

enum EnumOrbionSocketType : int32_t {
  kOrbionSocketClient = 1,
  kOrbionSocketServer = 2,
};

class SocketListener {
 public:
  // One whole payload; `data` is valid only during the call.
  virtual void OnRecvData(char* data, int len) = 0;
  // Server: a client was accepted.
  virtual void OnClientConnected() {}
  // Server: the accepted client's connection ended.
  virtual void OnClientDisConnected() {}
  // Client: the connection to the server is up.
  virtual void OnConnectedServer() {}
  // Client: the connection to the server ended.
  virtual void OnDisconnectedServer() {}

 protected:
  // Listeners are owned and destroyed as their own classes.
  ~SocketListener() = default;
};

}  // namespace orbion_mac::modules
