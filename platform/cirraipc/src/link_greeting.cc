// The greeting of a new connection: the connect (a client's), the key's
// halves that must pass before the connection counts as open, and the
// patience it has for them. I/O thread only.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "link_connection.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// Compares in time that does not tell how much of a guess was right.
bool SameBytes(std::string_view a, std::string_view b) {
  // ReadGreeting never takes this early return: by the time it calls, heard is exactly as long as
  // expect.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}


}  // namespace

// Puts the connection into connections_ under id and starts its greeting. False means nothing was
// added: the flags could not be set or the id is taken. True does not mean the connection still
// stands: the first flush or read may already have dropped it.
bool LinkEngine::Adopt(ScopedFd fd, const std::string& id, Greeting greeting) {
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
  // Messages are small and answered one by one: no waiting to fill a
  // segment.
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Connection* connection = nullptr;
  std::string oldest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_.count(id)) return false;
    // A limit of 0 sets no bound. Only connections not yet open count, and at the limit the one
    // with the lowest arrival makes room: with a limit of 2 and arrivals 5 and 7 waiting, 5 goes.
    // The new one is not in the map yet, so it cannot be picked.
    if (waiting_limit_ > 0) {
      std::size_t waiting = 0;
      const Connection* first = nullptr;
      for (const auto& [other_id, other] : connections_) {
        if (other->open) continue;
        ++waiting;
        if (first == nullptr || other->arrival < first->arrival) {
          first = other.get();
          oldest = other_id;
        }
      }
      if (waiting < waiting_limit_) oldest.clear();
    }
    auto made = std::make_unique<Connection>();
    made->fd = std::move(fd);
    made->deadline = Clock::now() + greeting.patience;
    made->arrival = ++adopted_;
    made->pace = LinkPace(Clock::now(), pace_terms_);
    // A connecting socket says nothing yet: ServeGreeting queues say once the connect is done. The
    // move below takes greeting's contents, so say is read first.
    if (!greeting.connecting) made->out.Append(greeting.say);
    made->greeting = std::move(greeting);
    connection = made.get();
    connections_.emplace(id, std::move(made));
  }
  if (!oldest.empty()) Drop(oldest, "pushed out by newer connections still waiting for their key");
  if (connection->greeting->connecting) return true;
  // The peer's key may be there already: a genuine peer sends it at once.
  if (!Flush(*connection)) {
    Drop(id, ErrnoText("connection lost"));
  } else {
    ReadGreeting(id, *connection);
  }
  return true;
}

void LinkEngine::ServeGreeting(const std::string& id, Connection& connection, short revents) {
  Greeting& greeting = *connection.greeting;
  if (greeting.connecting) {
    int result = 0;
    socklen_t length = sizeof result;
    if (getsockopt(connection.fd.get(), SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
    if (result != 0) return Drop(id, std::string("cannot connect: ") + std::strerror(result));
    // No error may also mean that the connect is still under way; only POLLOUT tells that it is
    // done.
    if (!(revents & POLLOUT)) return;
    greeting.connecting = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection.out.Append(greeting.say);
    }
    revents |= POLLOUT;
  }
  if ((revents & POLLOUT) && !Flush(connection)) return Drop(id, ErrnoText("connection lost"));
  // A hang-up or error is read too: recv may still give bytes that came before it, then tells the
  // end.
  if (revents & (POLLIN | POLLHUP | POLLERR)) ReadGreeting(id, connection);
}

void LinkEngine::ReadGreeting(const std::string& id, Connection& connection) {
  const Greeting& greeting = *connection.greeting;
  // heard keeps its bytes between calls, so the key may come in pieces: of 300 bytes, one pass
  // takes at most 256 and a later one the other 44. An empty expect skips the loop and opens at
  // once.
  while (connection.heard.size() < greeting.expect.size()) {
    // No further than the key: what follows is the open link's.
    char buffer[256];
    std::size_t want = std::min(sizeof buffer, greeting.expect.size() - connection.heard.size());
    ssize_t n = recv(connection.fd.get(), buffer, want, MSG_DONTWAIT);
    if (n == 0) return Drop(id, "closed before giving its key");
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return Drop(id, ErrnoText("connection lost"));
    }
    connection.heard.append(buffer, static_cast<std::size_t>(n));
  }
  if (!SameBytes(connection.heard, greeting.expect)) return Drop(id, "wrong key");
  OpenConnection(id, connection);
}

void LinkEngine::OpenConnection(const std::string& id, Connection& connection) {
  Greeting greeting = std::move(*connection.greeting);
  connection.greeting.reset();
  connection.heard.clear();
  {
    // The answer is queued before open is set, under one lock: whoever sees open under mutex_
    // finds the answer already sent or ahead in out.
    std::lock_guard<std::mutex> lock(mutex_);
    connection.out.Append(greeting.answer);
    if (!FlushLocked(connection)) {
      // A connection that is not open must have its greeting: ExpireGreetings reads it without a
      // check.
      connection.greeting = std::move(greeting);
    } else {
      connection.open = true;
    }
  }
  if (!connection.open) return Drop(id, ErrnoText("connection lost"));
  if (greeting.passed) greeting.passed();
  if (handlers_.connected) handlers_.connected(id);
}

void LinkEngine::ExpireGreetings() {
  // Collected first and dropped after the loop, since a drop inside it could change the map being
  // walked. The one deadline set in Adopt covers connect and key together.
  std::vector<std::pair<std::string, bool>> late;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (const auto& [id, connection] : connections_) {
      if (!connection->open && connection->deadline <= now) late.emplace_back(id, connection->greeting->connecting);
    }
  }
  if (late.empty()) return;
  Unpaid([&] {
    for (const auto& [id, connecting] : late) Drop(id, connecting ? "no answer to the connect" : "no key in time");
  });
}

}  // namespace orbion_platform::cirraipc::internal
