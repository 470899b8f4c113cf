#include "link_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "cirraipc.h"

namespace orbion_platform::cirraipc::internal {
namespace {

// Output waiting for a peer that does not read: beyond this a send is
// refused rather than holding memory without bound.
constexpr std::size_t kMaxPendingBytes = 4 * static_cast<std::size_t>(kMaxBodyBytes);
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::chrono::seconds kFlushAtStop{2};

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

void DeliveryGate::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  open_ = false;
}

void DeliveryGate::Run(const std::function<void()>& call) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (open_) call();
}

struct LinkEngine::Connection {
  ScopedFd fd;
  FrameReader reader{kMaxBodyBytes};
  std::string out;  // guarded by the engine's mutex
  std::size_t out_offset = 0;
};

LinkEngine::LinkEngine(Handlers handlers) : handlers_(std::move(handlers)) {}

LinkEngine::~LinkEngine() {
  Stop();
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

bool LinkEngine::Start(std::string* error) {
  wake_.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_.valid()) {
    if (error) *error = ErrnoText("eventfd");
    return false;
  }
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

bool LinkEngine::Add(ScopedFd fd, const std::string& id) {
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
  // Messages are small and answered one by one: no waiting to fill a
  // segment.
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_.count(id)) return false;
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    connections_.emplace(id, std::move(connection));
  }
  if (handlers_.connected) handlers_.connected(id);
  return true;
}

bool LinkEngine::Has(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.count(id) != 0;
}

std::vector<std::string> LinkEngine::Ids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& entry : connections_) ids.push_back(entry.first);
  return ids;
}

void LinkEngine::Send(const std::string& id, std::string packet) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = connections_.find(id);
  if (found == connections_.end() || stopping_) throw SendError("no connection is known for " + id);
  Connection& connection = *found->second;
  if (connection.out.size() - connection.out_offset + packet.size() > kMaxPendingBytes)
    throw SendError("too much output is waiting for " + id);
  bool idle = connection.out.size() == connection.out_offset;
  connection.out += packet;
  // Written at once when nothing waits before it (no hop through the I/O
  // thread); the rest, and any error, is the I/O thread's.
  if (idle && FlushLocked(connection) && connection.out.empty()) return;
  lock.unlock();
  Wake();
}

void LinkEngine::Loop() {
  using Clock = std::chrono::steady_clock;
  auto next_keep_alive = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
  std::vector<pollfd> fds;
  std::vector<std::string> ids;
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();

    fds.clear();
    ids.clear();
    fds.push_back({wake_.get(), POLLIN, 0});
    for (const auto& watch : watches_) fds.push_back({watch.first, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
      if (!tasks_.empty()) continue;
      for (const auto& [id, connection] : connections_) {
        short events = POLLIN;
        if (connection->out.size() > connection->out_offset) events |= POLLOUT;
        fds.push_back({connection->fd.get(), events, 0});
        ids.push_back(id);
      }
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_keep_alive - Clock::now()).count();
    int ready = poll(fds.data(), fds.size(), static_cast<int>(wait < 0 ? 0 : wait));
    if (ready < 0 && errno != EINTR) {
      if (handlers_.log) handlers_.log("ERRO", ErrnoText("poll"));
      break;
    }

    if (Clock::now() >= next_keep_alive) {
      next_keep_alive = Clock::now() + std::chrono::seconds(kKeepAliveSeconds);
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& entry : connections_) entry.second->out += KeepAlivePacket();
      continue;  // the next round writes them
    }
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = read(wake_.get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i < watches_.size(); ++i)
      if (fds[1 + i].revents) watches_[i].second();
    std::size_t first = 1 + watches_.size();
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (fds[first + i].revents) ServeConnection(ids[i], fds[first + i].revents);
  }
  FlushBeforeClosing();
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.clear();
  tasks_.clear();
}

void LinkEngine::FlushBeforeClosing() {
  // What was sent before the stop still goes out (a program's last report
  // is sent just before it stops its link), within a bounded time.
  auto deadline = std::chrono::steady_clock::now() + kFlushAtStop;
  std::vector<Connection*> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : connections_) pending.push_back(entry.second.get());
  }
  for (Connection* connection : pending) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection->out.size() == connection->out_offset) break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd writable{connection->fd.get(), POLLOUT, 0};
      if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) <= 0) return;
      if (!Flush(*connection)) break;
    }
  }
}

void LinkEngine::ServeConnection(const std::string& id, short revents) {
  Connection* connection = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    connection = found->second.get();
  }
  if (revents & POLLOUT) {
    if (!Flush(*connection)) return Drop(id, ErrnoText("connection lost"));
  }
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
  char buffer[kReadChunk];
  for (;;) {
    ssize_t n = recv(connection->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return Drop(id, "connection closed by peer");
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return Drop(id, ErrnoText("connection lost"));
    }
    for (auto& event : connection->reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      switch (event.kind) {
        case FrameEvent::Kind::kKeepAlive:
          break;
        case FrameEvent::Kind::kDropped:
          if (handlers_.log) handlers_.log("WARN", "from " + id + ": " + event.problem);
          break;
        case FrameEvent::Kind::kOversize:
          if (handlers_.log) handlers_.log("ERRO", "from " + id + ": " + event.problem + ", closing");
          return Drop(id, event.problem);
        case FrameEvent::Kind::kMessage:
          if (!event.payload && handlers_.log) handlers_.log("WARN", "from " + id + ": " + event.problem);
          if (handlers_.message) handlers_.message(id, event.cmd, std::move(event.payload));
          break;
      }
    }
  }
}

bool LinkEngine::Flush(Connection& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FlushLocked(connection);
}

bool LinkEngine::FlushLocked(Connection& connection) {
  while (connection.out_offset < connection.out.size()) {
    ssize_t n = send(connection.fd.get(), connection.out.data() + connection.out_offset,
                     connection.out.size() - connection.out_offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      connection.out_offset += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  connection.out.clear();
  connection.out_offset = 0;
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
  gone.reset();
  if (handlers_.disconnected) handlers_.disconnected(id, error);
}

}  // namespace orbion_platform::cirraipc::internal
