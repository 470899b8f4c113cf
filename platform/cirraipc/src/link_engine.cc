#include "link_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "cirraipc.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// Output waiting for a peer that does not read: beyond this a send is
// refused rather than holding memory without bound.
constexpr std::size_t kMaxPendingBytes = 4 * static_cast<std::size_t>(kMaxBodyBytes);
// What may wait for the end of a round of delegate calls before it is
// written anyway.
constexpr std::size_t kWriteLaterBytesAtMost = 256 * 1024;
// What one connection may read in a round of the loop before the others,
// the tasks and the keep-alives get their turn.
constexpr std::size_t kReadPerRound = 16 * kReadPieceBytes;
// What the messages out with the host may take at most once decoded; a
// larger message goes out alone. With the message being decoded and each
// connection's packet waiting, the receiver holds about 64 MiB at most.
constexpr std::size_t kMaxOutBytes = 32u << 20;
constexpr std::chrono::seconds kFlushAtStop{2};
// Refused packets logged one by one on a connection; the rest are counted,
// the count logged at most this often and when the connection ends.
constexpr int kRefusalsLogged = 5;
constexpr std::chrono::seconds kRefusalCountEvery{10};

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Compares in time that does not tell how much of a guess was right.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

std::size_t MessageCharge(std::size_t body_bytes, bool with_payload) {
  const std::size_t least = body_bytes + kMessageOverheadBytes;
  return with_payload ? std::max(DecodedBytesAtMost(body_bytes), least) : least;
}

void DeliveryGate::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  open_ = false;
}

// What the messages handed over and not yet let go may take (each at most
// what its body may decode to), and the engine's wake-up for when they are
// let go. The holds may outlive the engine. Lock-free but for the wake-up:
// the engine and the host's thread meet here for every message.
class LinkEngine::HandOff {
 public:
  void SetWake(int fd) {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_fd_ = fd;
  }
  // True when a message that may take `bytes` can be decoded now: nothing
  // is out, or it fits beside what is. Otherwise the engine is woken once
  // something is let go.
  bool Admits(std::size_t bytes) {
    if (Fits(out_.load(), bytes)) return true;
    waiting_.store(true);
    // Looked at again once the wish is known: what was let go in between
    // found no wish to wake.
    return Fits(out_.load(), bytes);
  }
  // A message decoded now that may take `bytes`: out from now on.
  void Charge(std::size_t bytes) { out_.fetch_add(bytes); }
  // The hold of messages charged `bytes` in all, handed over now.
  static MessageHold Hold(const std::shared_ptr<HandOff>& self, std::size_t bytes) {
    return std::make_shared<const Lent>(self, bytes);
  }
  // Messages charged `bytes` that never went out.
  void Unused(std::size_t bytes) { Returned(bytes); }

 private:
  // Made once per message; its end is the message let go.
  struct Lent {
    Lent(std::shared_ptr<HandOff> by, std::size_t taking) : hand_off(std::move(by)), bytes(taking) {}
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    ~Lent() { hand_off->Returned(bytes); }
    std::shared_ptr<HandOff> hand_off;
    std::size_t bytes;
  };

  static bool Fits(std::size_t out, std::size_t bytes) { return out == 0 || out + bytes <= kMaxOutBytes; }

  void Returned(std::size_t bytes) {
    out_.fetch_sub(bytes);
    if (!waiting_.exchange(false)) return;
    std::lock_guard<std::mutex> lock(wake_mutex_);
    if (wake_fd_ < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }

  std::atomic<std::size_t> out_{0};
  std::atomic<bool> waiting_{false};  // the engine waits for room
  std::mutex wake_mutex_;
  int wake_fd_ = -1;  // the engine's wake-up; -1 once the engine is gone
};

// The messages of a round of reading, charged to the hand-off as each is
// decoded; what was charged and never handed over is given back.
class LinkEngine::Batch {
 public:
  explicit Batch(std::shared_ptr<HandOff> hand_off) : hand_off_(std::move(hand_off)) {}
  ~Batch() {
    if (charged_ > 0) hand_off_->Unused(charged_);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void Add(Message message, std::size_t charge) {
    hand_off_->Charge(charge);
    charged_ += charge;
    messages_.push_back(std::move(message));
  }
  bool Empty() const { return messages_.empty(); }
  // The messages and the hold of what they were charged.
  std::vector<Message> Take(MessageHold* hold) {
    *hold = HandOff::Hold(hand_off_, charged_);
    charged_ = 0;
    std::vector<Message> taken;
    taken.swap(messages_);
    return taken;
  }

 private:
  std::shared_ptr<HandOff> hand_off_;
  std::vector<Message> messages_;
  std::size_t charged_ = 0;
};

struct LinkEngine::Connection {
  ScopedFd fd;
  FrameReader reader{kMaxBodyBytes};
  OutputBuffer out;   // guarded by the engine's mutex
  bool open = false;  // the greeting passed; guarded by the engine's mutex
  // Refused packets (I/O thread only): how many were logged one by one,
  // those counted and not yet told (and the first of them), and when a
  // count was last told.
  int refusals_logged = 0;
  std::uint64_t refusals_untold = 0;
  std::string first_untold;
  Clock::time_point refusals_told_at = Clock::now();
  // While greeting (I/O thread only): what it needs, what came so far,
  // until when it may take, and its place in the order of arrival.
  std::optional<Greeting> greeting;
  std::string heard;
  Clock::time_point deadline;
  std::uint64_t arrival = 0;
};

LinkEngine::LinkEngine(Handlers handlers)
    : handlers_(std::move(handlers)), hand_off_(std::make_shared<HandOff>()) {}

LinkEngine::~LinkEngine() {
  Stop();
  hand_off_->SetWake(-1);
  if (thread_.joinable()) thread_.detach();  // only when destroyed from its own thread
}

void LinkEngine::Watch(int fd, std::function<void()> on_readable) {
  watches_.emplace_back(fd, std::move(on_readable));
}

void LinkEngine::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  Wake();
}

void LinkEngine::PostAfter(Clock::duration delay, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timed_.push_back(Timed{Clock::now() + delay, std::move(task)});
  }
  Wake();
}

bool LinkEngine::Start(std::string* error) {
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_.valid()) {
    if (error) *error = ErrnoText("eventfd");
    return false;
  }
  hand_off_->SetWake(wake_.get());
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void LinkEngine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LinkEngine::Wake() {
  if (!wake_.valid()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
}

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

bool LinkEngine::Has(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.count(id) != 0;
}

std::vector<std::string> LinkEngine::Ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& entry : connections_)
    if (entry.second->open) ids.push_back(entry.first);
  return ids;
}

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

void LinkEngine::RunDueTasks() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due.swap(tasks_);
    const Clock::time_point now = Clock::now();
    auto later = std::partition(timed_.begin(), timed_.end(), [now](const Timed& t) { return t.at > now; });
    for (auto it = later; it != timed_.end(); ++it) due.push_back(std::move(it->task));
    timed_.erase(later, timed_.end());
  }
  for (auto& task : due) task();
}

LinkEngine::Clock::time_point LinkEngine::NextDeadline(Clock::time_point keep_alive) const {
  Clock::time_point next = keep_alive;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Timed& t : timed_) next = std::min(next, t.at);
  for (const auto& entry : connections_)
    if (!entry.second->open) next = std::min(next, entry.second->deadline);
  return next;
}

void LinkEngine::Loop() {
  auto next_keep_alive = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
  std::vector<pollfd> fds;
  std::vector<std::string> ids;
  // Connections whose reader holds a whole packet: served without waiting
  // for their socket.
  std::vector<bool> waiting;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    try {
      RunDueTasks();
      ExpireGreetings();
    } catch (const std::exception& e) {
      if (handlers_.log) handlers_.log("ERRO", std::string("a link task failed: ") + e.what());
    }

    fds.clear();
    ids.clear();
    waiting.clear();
    fds.push_back({wake_.get(), POLLIN, 0});
    for (const auto& watch : watches_) fds.push_back({watch.first, POLLIN, 0});
    bool any_waiting = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      if (!tasks_.empty()) continue;
      for (const auto& [id, connection] : connections_) {
        // A connection whose reader holds a whole packet reads no more
        // until that packet is handed over, which waits for room when
        // messages taking much are out with the host.
        const bool whole = connection->open && connection->reader.HasPacket();
        short events = whole ? 0 : POLLIN;
        if (connection->greeting && connection->greeting->connecting) events = POLLOUT;
        if (!connection->out.Empty()) events |= POLLOUT;
        // Nothing asked: left out, or its hang-up would wake the poll
        // again and again until the packet can be handed over.
        fds.push_back({events != 0 ? connection->fd.get() : -1, events, 0});
        ids.push_back(id);
        waiting.push_back(whole && Admitted(*connection));
        any_waiting = any_waiting || waiting.back();
      }
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(NextDeadline(next_keep_alive) - Clock::now());
    // Rounded up: a wake-up just before a deadline would only spin.
    long long wait_ms = wait.count() < 0 || any_waiting ? 0 : wait.count() + 1;
    int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait_ms, 60000)));
    if (ready < 0 && errno != EINTR) {
      if (handlers_.log) handlers_.log("ERRO", ErrnoText("poll"));
      break;
    }

    if (Clock::now() >= next_keep_alive) {
      next_keep_alive = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
      std::vector<std::pair<std::string, Connection*>> open;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : connections_) {
          if (!entry.second->open) continue;
          entry.second->out.Append(KeepAlivePacket());
          open.emplace_back(entry.first, entry.second.get());
        }
      }
      // Connections are dropped on this thread only: each is still there.
      for (auto& [id, connection] : open) TellRefusals(id, *connection, false);
      continue;  // the next round writes them
    }
    if (ready <= 0 && !any_waiting) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = read(wake_.get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i < watches_.size(); ++i) {
      if (!fds[1 + i].revents) continue;
      try {
        watches_[i].second();
      } catch (const std::exception& e) {
        if (handlers_.log) handlers_.log("ERRO", std::string("a watch failed: ") + e.what());
      }
    }
    std::size_t first = 1 + watches_.size();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!fds[first + i].revents && !waiting[i]) continue;
      try {
        ServeConnection(ids[i], fds[first + i].revents);
      } catch (const std::exception& e) {
        // Out of memory, most likely: the connection goes, the link stays.
        if (handlers_.log) handlers_.log("ERRO", "from " + ids[i] + ": " + e.what() + ", closing");
        Drop(ids[i], e.what());
      }
    }
  }
  FlushBeforeClosing();
  std::map<std::string, std::unique_ptr<Connection>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(connections_);
  }
  for (auto& [id, connection] : closing) TellRefusals(id, *connection, true);
  closing.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.clear();
  timed_.clear();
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

void LinkEngine::ServeConnection(const std::string& id, short revents) {
  Connection* connection = nullptr;
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    connection = found->second.get();
    open = connection->open;
  }
  if (open) {
    ServeOpen(id, *connection, revents);
  } else {
    ServeGreeting(id, *connection, revents);
  }
}

void LinkEngine::ServeGreeting(const std::string& id, Connection& connection, short revents) {
  Greeting& greeting = *connection.greeting;
  if (greeting.connecting) {
    int result = 0;
    socklen_t length = sizeof result;
    if (getsockopt(connection.fd.get(), SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
    if (result != 0) return Drop(id, std::string("cannot connect: ") + std::strerror(result));
    if (!(revents & POLLOUT)) return;
    greeting.connecting = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection.out.Append(greeting.say);
    }
    revents |= POLLOUT;
  }
  if ((revents & POLLOUT) && !Flush(connection)) return Drop(id, ErrnoText("connection lost"));
  if (revents & (POLLIN | POLLHUP | POLLERR)) ReadGreeting(id, connection);
}

void LinkEngine::ReadGreeting(const std::string& id, Connection& connection) {
  const Greeting& greeting = *connection.greeting;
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
    std::lock_guard<std::mutex> lock(mutex_);
    connection.out.Append(greeting.answer);
    if (!FlushLocked(connection)) {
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
  std::vector<std::pair<std::string, bool>> late;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (const auto& [id, connection] : connections_) {
      if (!connection->open && connection->deadline <= now) late.emplace_back(id, connection->greeting->connecting);
    }
  }
  for (const auto& [id, connecting] : late) Drop(id, connecting ? "no answer to the connect" : "no key in time");
}

void LinkEngine::ServeOpen(const std::string& id, Connection& connection, short revents) {
  if (revents & POLLOUT) {
    if (!Flush(connection)) return Drop(id, ErrnoText("connection lost"));
  }
  if (!(revents & (POLLIN | POLLHUP | POLLERR)) && !connection.reader.HasPacket()) return;
  ReadMessages(id, connection);
}

bool LinkEngine::Admitted(const Connection& connection) {
  const std::optional<std::uint32_t> body = connection.reader.NextBodyBytes();
  // A keep-alive, a body too short for a command or an oversize length is
  // no message.
  return !body || *body < 4 || hand_off_->Admits(MessageCharge(*body, true));
}

bool LinkEngine::ReadMessages(const std::string& id, Connection& connection) {
  Batch batch(hand_off_);
  std::size_t read_now = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    // The socket is read only once no whole packet waits: what waits
    // undecoded stays within one packet and the piece that completed it.
    if (connection.reader.HasPacket()) {
      if (!Admitted(connection)) break;
      const std::size_t body_bytes = connection.reader.NextBodyBytes().value_or(0);
      if (!Handle(id, connection, std::move(*connection.reader.Next()), body_bytes, batch)) return false;
      continue;
    }
    if (read_now >= kReadPerRound) break;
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
    connection.reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  HandOver(id, batch);
  return true;
}

bool LinkEngine::Handle(const std::string& id, Connection& connection, FrameEvent event, std::size_t body_bytes,
                        Batch& batch) {
  switch (event.kind) {
    case FrameEvent::Kind::kKeepAlive:
      return true;
    case FrameEvent::Kind::kDropped:
      Refused(id, connection, event.problem);
      return true;
    case FrameEvent::Kind::kOversize:
      HandOver(id, batch);
      if (handlers_.log) handlers_.log("ERRO", "from " + id + ": " + event.problem + ", closing");
      Drop(id, event.problem);
      return false;
    case FrameEvent::Kind::kMessage: {
      if (!event.payload) Refused(id, connection, event.problem);
      const std::size_t charge = MessageCharge(body_bytes, event.payload.has_value());
      batch.Add(Message{event.cmd, std::move(event.payload)}, charge);
      return true;
    }
  }
  return true;
}

void LinkEngine::HandOver(const std::string& id, Batch& batch) {
  if (batch.Empty()) return;
  MessageHold hold;
  std::vector<Message> messages = batch.Take(&hold);
  if (handlers_.messages) handlers_.messages(id, std::move(messages), std::move(hold));
}

void LinkEngine::Refused(const std::string& id, Connection& connection, const std::string& problem) {
  if (connection.refusals_logged < kRefusalsLogged) {
    ++connection.refusals_logged;
    if (handlers_.log) handlers_.log("WARN", "from " + id + ": " + problem);
    return;
  }
  if (connection.refusals_untold++ == 0) connection.first_untold = problem;
  TellRefusals(id, connection, false);
}

void LinkEngine::TellRefusals(const std::string& id, Connection& connection, bool ending) {
  if (connection.refusals_untold == 0) return;
  const Clock::time_point now = Clock::now();
  if (!ending && now - connection.refusals_told_at < kRefusalCountEvery) return;
  if (handlers_.log) {
    handlers_.log("WARN", "from " + id + ": " + std::to_string(connection.refusals_untold) +
                              " more packets refused, the first of them: " + connection.first_untold);
  }
  connection.refusals_untold = 0;
  connection.first_untold.clear();
  connection.refusals_told_at = now;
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

void LinkEngine::Drop(const std::string& id, const std::string& error) {
  std::unique_ptr<Connection> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    gone = std::move(found->second);
    connections_.erase(found);
  }
  const bool was_open = gone->open;
  TellRefusals(id, *gone, true);
  std::function<void(const std::string&)> failed;
  if (gone->greeting) failed = std::move(gone->greeting->failed);
  gone.reset();
  if (was_open) {
    if (handlers_.disconnected) handlers_.disconnected(id, error);
  } else if (failed) {
    failed(error);
  }
}

}  // namespace orbion_platform::cirraipc::internal
