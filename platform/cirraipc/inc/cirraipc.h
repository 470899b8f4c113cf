#pragma once

// The messaging package of the game window's command link: numbered
// commands with property-list payloads between one server (the parent) and
// its clients, over TCP on 127.0.0.1.
//
// Wire: each packet is a 4-byte little-endian length and that many bytes;
// length 0 is a keep-alive (sent every 2 s, dropped by the receiver). A
// message body is a 4-byte little-endian command number and the keyed
// archive of the payload. A body over 16 MiB closes the connection; a body
// shorter than 4 bytes is dropped, and an archive that does not decode, or
// stands for more than its length allows, is delivered as no payload (the
// connection stays); both are logged the first few times on a connection,
// then counted.
//
// Discovery: a server offering protocol identifier P writes the file
// <registry>/P holding "127.0.0.1:<port>\n" and a line with the link key
// (64 random bytes as hex); <registry> is $XDG_RUNTIME_DIR/cirraipc, else
// /tmp/cirraipc-<uid> (or $HOME/.cache/cirraipc when another user took
// that name first, and from then on whenever that folder exists); the
// folder is 0700 and refused when another user owns it or others may use
// it. A client watches the folder and connects to the port named under P
// (127.0.0.1 only); a server that appears later is found when its file
// appears, and a failed attempt is made again.
//
// Accepting: before the wire above, the client sends the key's first 32
// bytes and the server answers with its last 32; a connection counts (and
// its delegate hears of it) only then. Only this user can read the entry:
// the key proves the peer is this user's.
//
// Each started endpoint has one I/O thread. Delegate calls never run on it:
// they are handed to `deliver`, which runs them where the host wants them
// (a Qt program: a queued call to the main thread), one delivery at a
// time: calls made while one is out with the host join it. No delegate call runs
// after stop() returns (calls already handed to `deliver` are dropped when
// they run), and stop() may be called from a delegate call, and start()
// again after it. Messages are decoded one at a time, each once the
// messages handed to `deliver` and not yet run (or dropped) may take
// little enough beside it once decoded (32 MiB; a larger one waits until
// none is out): a host that stops running its calls stops the link's
// reading, and its peer's sending, soon after.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "plist_value.h"

namespace orbion_platform::cirraipc {

using Payload = plist::Value;
// Runs a delegate call where the host wants it.
using Deliver = std::function<void(std::function<void()>)>;
// A log line of the package (level is "INFO", "WARN" or "ERRO").
using LogSink = std::function<void(const char* level, const std::string& line)>;

constexpr std::uint32_t kMaxBodyBytes = 16u << 20;
constexpr int kKeepAliveSeconds = 2;

// Raised by sendData when no connection is known for the peer id (or the
// payload cannot be archived).
class SendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The registry folder for the current environment and user, made when
// missing; empty (reason in *error) when it is refused.
std::string RegistryFolder(std::string* error = nullptr);

// What keeps a message counted by the link: while any copy of its hold
// lives, the message counts as out with the host, and the link reads that
// much less (see above).
using MessageHold = std::shared_ptr<const void>;

// A message as the link hands it over, whole.
struct ReceivedMessage {
  std::uint32_t cmd = 0;
  // None when the body carried none that decodes.
  std::optional<Payload> payload;
  // The body's length on the wire (command and archive).
  std::size_t body_bytes = 0;
  // Its hold.
  MessageHold hold;
};

class ClientDelegate {
 public:
  virtual ~ClientDelegate() = default;
  // A connection to a server is established; serverId is "127.0.0.1:<port>".
  virtual void didConnectToServer(const std::string& serverId) = 0;
  // The connection ended (peer closed, error, oversized frame); called once
  // per connection, never after stop().
  virtual void didDisconnectFromServer(const std::string& serverId, const std::string& error) = 0;
  // One message; payload is nullopt when the body carried none that decodes.
  virtual void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd,
                              const std::string& serverId) = 0;
  // The same message whole: by default handed to didReceiveData. A
  // delegate that keeps the payload past its call keeps the hold with it,
  // so the link counts the payload until it goes.
  virtual void didReceiveMessage(ReceivedMessage message, const std::string& serverId) {
    didReceiveData(message.payload, message.cmd, serverId);
  }
  // Whether the host takes messages of `cmd` at all: those it does not
  // are dropped on the I/O thread (after their refusal, if any, is
  // logged), never handed over. Called on the I/O thread.
  virtual bool takesCommand(std::uint32_t /*cmd*/) const { return true; }
};

class ServerDelegate {
 public:
  virtual ~ServerDelegate() = default;
  // clientId is "127.0.0.1:<client's port>".
  virtual void clientConnected(const std::string& clientId) = 0;
  virtual void clientDisconnected(const std::string& clientId, const std::string& error) = 0;
  virtual void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd,
                              const std::string& clientId) = 0;
  // As the client delegate's.
  virtual void didReceiveMessage(ReceivedMessage message, const std::string& clientId) {
    didReceiveData(message.payload, message.cmd, clientId);
  }
  virtual bool takesCommand(std::uint32_t /*cmd*/) const { return true; }
};

// Finds the server offering protocolId and keeps a link to it. After a lost
// connection it connects again when the server's registry file is written
// anew.
class Client {
 public:
  Client(std::string protocolId, Deliver deliver);
  // Stops.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Set before start(); the delegate must outlive the started client.
  void setDelegate(ClientDelegate* delegate);
  void setLogSink(LogSink sink);

  // Starts browsing. False (reason in *error) when the registry folder is
  // refused or cannot be watched; starting a started client does nothing.
  bool start(std::string* error = nullptr);
  // Writes what is queued (for 2 s at most), closes every connection and
  // joins the I/O thread; no disconnect calls.
  void stop();

  // Queues one message; throws SendError when no connection is known for
  // serverId or the payload cannot be archived (or its archive would stand
  // for more than its length allows, which the peer would not read). Any
  // thread.
  void sendData(const Payload& payload, std::uint32_t cmd, const std::string& serverId);

  // Ids of the connections now open (for tests and logs).
  std::vector<std::string> connectedServers() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Offers protocolId: listens on 127.0.0.1 (a port of the system's choice)
// and writes the registry file; stop() removes it.
class Server {
 public:
  Server(std::string protocolId, Deliver deliver);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void setDelegate(ServerDelegate* delegate);
  void setLogSink(LogSink sink);

  // False (reason in *error) when the folder is refused, the port cannot be
  // bound or the registry file cannot be written.
  bool start(std::string* error = nullptr);
  // As Client::stop, and removes the registry file.
  void stop();

  // The listening port (0 before start).
  int port() const;

  // Queues one message to a client; throws SendError when no connection is
  // known for clientId or the payload cannot be archived (see the client's
  // sendData). Any thread.
  void sendData(const Payload& payload, std::uint32_t cmd, const std::string& clientId);
  // As sendData, but the message waits, to go out in one write with the
  // others sent so, once writeQueued() is called (or once 256 KiB wait): a
  // host relaying many messages at once made a write for each. Any thread.
  void sendDataLater(const Payload& payload, std::uint32_t cmd, const std::string& clientId);
  // Writes what waits (nothing when nothing does). Any thread.
  void writeQueued();
  // Bytes sent to a client that it has not taken yet (0 for no such
  // client): a host that relays a stream to a slow client drops what
  // comes past its own bound rather than holding it. Any thread.
  std::size_t waitingBytes(const std::string& clientId) const;

  std::vector<std::string> connectedClients() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orbion_platform::cirraipc
