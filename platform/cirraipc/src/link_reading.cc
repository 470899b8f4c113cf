// The reading of open connections: packets cut from what came, decoded one
// at a time as the hand-off admits them (link_hand_off.h) and handed over
// a round at a time; refusals told to the host; each round charged to the
// connection's budget with its own cost, which makes it wait only once it
// is in debt (link_pace.h), each such wait counted as a hold. I/O thread
// only.

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "link_connection.h"
#include "processor_budget.h"

namespace orbion_platform::cirraipc::internal {

void LinkEngine::ServeOpen(const std::string& id, Connection& connection, short revents) {
  if (revents & POLLOUT) {
    if (!Flush(connection)) return Drop(id, ErrnoText("connection lost"));
  }
  if (!(revents & (POLLIN | POLLHUP | POLLERR)) && !connection.reader.HasPacket()) return;
  if (!connection.reader.HasPacket()) {
    // Input that came while the budget is in debt waits for it: the loop
    // wakes to read it once the debt is paid (a wake-up at that time
    // whether input came or not woke a sparse drip twice a packet). The
    // peer is held from now until then.
    const Clock::time_point now = Clock::now();
    if (connection.paced_until > now) {
      connection.input_waits = true;
      if (!connection.held_since) connection.held_since = now;
      return;
    }
  }
  ReadMessages(id, connection);
}

short LinkEngine::ReadEvents(const Connection& connection, Clock::time_point now) const {
  if (!connection.open) return POLLIN;
  // A connection whose reader holds a whole packet reads no more until
  // that packet is handed over, which waits for room when messages taking
  // much are out with the host.
  if (connection.reader.HasPacket()) return 0;
  if (connection.paced_until > now && connection.input_waits) return 0;
  return POLLIN;
}

bool LinkEngine::Admitted(const Connection& connection) {
  const std::optional<std::uint32_t> body = connection.reader.NextBodyBytes();
  // A keep-alive, a body too short for a command or an oversize length is
  // no message.
  return !body || *body < 4 || hand_off_->Admits(MessageCharge(*body, true));
}

void LinkEngine::EndHold(Connection& connection) {
  if (!connection.held_since) return;
  connection.holds.Held(Clock::now() - *connection.held_since);
  connection.held_since.reset();
}

void LinkEngine::TellEnded(const std::string& id, Connection& connection) {
  EndHold(connection);
  if (handlers_.ended) handlers_.ended(id, connection.holds.Read());
}

bool LinkEngine::ReadMessages(const std::string& id, Connection& connection) {
  EndHold(connection);
  MessageBatch batch(hand_off_);
  std::size_t read_now = 0;
  // A read that did not fill its buffer took what had come: reading again
  // would only tell so (a system call, dear in a virtual machine, for each
  // small packet); the poll tells when more comes.
  bool took_all = false;
  for (;;) {
    // The socket is read only once no whole packet waits: what waits
    // undecoded stays within one packet and the piece that completed it.
    if (const std::optional<std::uint32_t> body = connection.reader.NextBodyBytes()) {
      if (!Admitted(connection)) break;
      if (!Handle(id, std::move(*connection.reader.Next()), *body, batch)) return false;
      continue;
    }
    {
      // Looked at before each read (the packets of one read are few
      // milliseconds of work): a look for each packet cost more than an
      // 8-byte packet.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    if (connection.reader.HasPacket()) {
      // An oversize length: Next() tells it.
      if (!Handle(id, std::move(*connection.reader.Next()), 0, batch)) return false;
      continue;
    }
    if (read_now >= kReadPerRound || took_all) break;
    char buffer[kReadPieceBytes];
    ssize_t n = recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
      HandOver(id, batch);
      Drop(id, "connection closed by peer");
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      HandOver(id, batch);
      Drop(id, ErrnoText("connection lost"));
      return false;
    }
    read_now += static_cast<std::size_t>(n);
    took_all = static_cast<std::size_t>(n) < sizeof buffer;
    connection.reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  const bool handed_over = !batch.Empty();
  HandOver(id, batch);
  Pace(connection, handed_over, read_now);
  return true;
}

void LinkEngine::Pace(Connection& connection, bool handed_over, std::size_t bytes) {
  // The round and the wake-up that led to it, not what the loop did
  // meanwhile for the others.
  const std::chrono::nanoseconds cpu = ThreadProcessorTime();
  const std::chrono::nanoseconds spent = cpu - cpu_mark_ - unpaid_;
  cpu_mark_ = cpu;
  unpaid_ = std::chrono::nanoseconds(0);
  const double seconds = std::chrono::duration<double>(std::max(spent, std::chrono::nanoseconds(0))).count();
  connection.paced_until = connection.pace.AfterRound(seconds, handed_over, bytes, Clock::now());
  connection.input_waits = false;
}

bool LinkEngine::Handle(const std::string& id, FrameEvent event, std::size_t body_bytes,
                        MessageBatch& batch) {
  switch (event.kind) {
    case FrameEvent::Kind::kKeepAlive:
      return true;
    case FrameEvent::Kind::kDropped:
      Refused(id, event, body_bytes);
      return true;
    case FrameEvent::Kind::kOversize:
      HandOver(id, batch);
      if (handlers_.log) handlers_.log("ERRO", "from " + id + ": " + event.problem + ", closing");
      Drop(id, event.problem);
      return false;
    case FrameEvent::Kind::kMessage: {
      if (!event.payload) Refused(id, event, body_bytes);
      // A command the host does not take needs no hop to it at all.
      if (handlers_.takes && !handlers_.takes(event.cmd)) return true;
      const std::size_t charge = MessageCharge(body_bytes, event.payload.has_value());
      batch.Add(Message{event.cmd, std::move(event.payload), body_bytes, nullptr}, charge);
      return true;
    }
  }
  return true;
}

void LinkEngine::HandOver(const std::string& id, MessageBatch& batch) {
  if (batch.Empty()) return;
  std::vector<Message> messages = batch.Take();
  if (handlers_.messages) handlers_.messages(id, std::move(messages));
}

void LinkEngine::Refused(const std::string& id, const FrameEvent& event, std::size_t body_bytes) {
  if (handlers_.refused) handlers_.refused(id, event, body_bytes);
}

}  // namespace orbion_platform::cirraipc::internal
