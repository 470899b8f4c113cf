// The writing: packets queued for a connection, written at once when
// nothing waits before them or by the I/O thread as the socket takes them,
// keep-alives every 2 s, and what is queued at a stop. The queue of each
// connection is guarded by the engine's mutex.

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include "link_connection.h"

namespace orbion_platform::cirraipc::internal {

void LinkEngine::Send(const std::string& id, std::string packet, bool later) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = connections_.find(id);
  if (found == connections_.end() || !found->second->open || stopping_) {
    throw SendError("no connection is known for " + id);
  }
  Connection& connection = *found->second;
  if (connection.out.WaitingBytes() + packet.size() > kMaxPendingBytes)
    throw SendError("too much output is waiting for " + id);
  bool idle = connection.out.Empty();
  connection.out.Append(packet);
  // What a round's calls send waits for its end, to go out in one write;
  // a round that sends much has it written as it goes, to a peer that
  // reads, rather than holding it up to the bound.
  if (later && connection.out.WaitingBytes() < kWriteLaterBytesAtMost) {
    queued_later_ = true;
    return;
  }
  // Written at once when nothing waits before it (no hop through the I/O
  // thread); the rest, and any error, is the I/O thread's.
  if (idle && FlushLocked(connection) && connection.out.Empty()) return;
  lock.unlock();
  Wake();
}

std::size_t LinkEngine::WaitingBytes(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = connections_.find(id);
  return found != connections_.end() ? found->second->out.WaitingBytes() : 0;
}

void LinkEngine::SendKeepAlives() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : connections_) {
      if (entry.second->open) entry.second->out.Append(KeepAlivePacket());
    }
  }
  if (handlers_.tick) handlers_.tick();
}

bool LinkEngine::Flush(Connection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FlushLocked(connection);
}

bool LinkEngine::FlushLocked(Connection& connection) {
  while (!connection.out.Empty()) {
    std::string_view waiting = connection.out.Waiting();
    ssize_t n = send(connection.fd.get(), waiting.data(), waiting.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      connection.out.Consumed(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

void LinkEngine::FlushBeforeClosing() {
  // What was sent before the stop still goes out (a program's last report
  // is sent just before it stops its link), within a bounded time.
  auto deadline = Clock::now() + kFlushAtStop;
  std::vector<Connection*> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : connections_)
      if (entry.second->open) pending.push_back(entry.second.get());
  }
  for (Connection* connection : pending) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection->out.Empty()) break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd writable{connection->fd.get(), POLLOUT, 0};
      if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) <= 0) return;
      if (!Flush(*connection)) break;
    }
  }
}

}  // namespace orbion_platform::cirraipc::internal
