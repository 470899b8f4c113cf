#include "unix_domain_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "frame_log.h"
#include "frame_reader.h"
#include "hold_count.h"
#include "kravik/krv_crash_handler.h"
#include "listener_walk.h"
#include "log_throttle.h"
#include "log_utils.h"
#include "processor_budget.h"
#include "socket_budget.h"
#include "socket_rules.h"
#include "thread_pool.h"
#include "unique_fd.h"

namespace orbion_mac::modules {

namespace {

// Bytes asked of the kernel per receive call.
constexpr std::size_t kReadChunk = 64 * 1024;
// Pause of the accept loop after it ran out of descriptors or memory.
constexpr int kAcceptBackOffMs = 100;
// The longest a frame may wait for a peer that takes no data. Sends run
// under other components' locks (the game manager's, the web client's), so
// a peer that stops reading must not hold them for ever.
constexpr std::chrono::milliseconds kSendTimeout{5000};
// Refused frames of one socket, whichever of its connections they come on
// (see frame_log.h), are logged within their budget of log bytes, then
// counted. A peer may send millions of them a second, or open connection
// after connection with one each.
void LogRefusalCount(const common::LogThrottle::Tally& tally) {
  using frame_log::Refusal;
  LOG_ERROR("[UnixDomainSocket::Pimpl]BeginRecvData, refused {} more frames ({} not parsed, {} with an unknown "
            "command), {} in all",
            tally.Held(), tally.held[static_cast<std::size_t>(Refusal::kNotParsed)],
            tally.held[static_cast<std::size_t>(Refusal::kUnknownCommand)], tally.total);
}

// The socket's own lines of a connection (its accept, the start and end of
// its reading) are one family of the socket: a peer may connect again and
// again. Connections are judged as they come: one whose lines the budget
// takes has them written whole, the others have them held back and
// counted. What the listeners write about a connection (the endpoint's,
// the game manager's, what the UI is told of a game's end) is theirs:
// written whatever this family's budget holds, so that a session after a
// flood of connections is in the log whole.
void LogConnectionCount(const common::LogThrottle::Tally& tally) {
  LOG_KEYINFO("[UnixDomainSocket::Pimpl]CreateServerSocket, the lines of {} more connections held back, {} in all",
              tally.Held(), tally.total);
}

// The socket's own lines of one event of a connection: charged to the
// family's budget when the connection's lines are written, held back
// otherwise. Never alive while a listener runs.
class ConnectionLines {
 public:
  ConnectionLines(common::LogThrottle& family, bool written) {
    if (written) {
      charge_.emplace(family, orbion_platform::LineBudget::Now());
    } else {
      held_.emplace();
    }
  }
  ConnectionLines(const ConnectionLines&) = delete;
  ConnectionLines& operator=(const ConnectionLines&) = delete;

 private:
  std::optional<common::LogThrottle::Charge> charge_;
  std::optional<log_detail::HeldLines> held_;
};

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerCredentials(int fd, ucred* credentials) {
  socklen_t size = sizeof(*credentials);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, credentials, &size) == 0 && size == sizeof(*credentials);
}

// connect() on a blocking socket that a signal interrupts goes on in the
// background; wait for its outcome instead of calling connect() again.
int ConnectOnce(int fd, const sockaddr_un& address) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
  if (errno != EINTR) return errno;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

// Waits until `until` before a connection is read again, or less when the
// socket closes meanwhile (UnInitialize writes `wake_fd`). Neither data nor
// the peer's end cut it short: a peer that ends its connection after a
// flood would otherwise have what it left in the socket read at once.
// Every wait here is one hold of the peer, counted in `holds` with what it
// lasted once it ends, whatever set `until`.
void WaitUnlessClosed(int wake_fd, std::chrono::steady_clock::time_point until, orbion_platform::HoldCount& holds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point began = Clock::now();
  if (until <= began) return;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    const timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                           static_cast<long>(left.count() % 1000000000)};
    pollfd watch{wake_fd, POLLIN, 0};
    const int ready = ppoll(&watch, 1, &timeout, nullptr);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;
  }
  holds.Held(Clock::now() - began);
}

}  // namespace

class UnixDomainSocket::Pimpl final : public std::enable_shared_from_this<UnixDomainSocket::Pimpl> {
 public:
  Pimpl(std::string folder, SocketBudget budget) : folder_(std::move(folder)), budget_(std::move(budget)) {}
  ~Pimpl();

  bool Init(EnumOrbionSocketType type, const std::string& name);
  void UnInitialize();
  // UnInitialize's work; true when this call closed the socket.
  bool Close();
  bool SendData(std::unique_ptr<char[]> data, int len);
  bool AddRecvDataListener(std::weak_ptr<SocketListener> listener);

 private:
  struct Connection {
    UniqueFd fd;
    pid_t peer_pid = 0;
    // Its lines are written (the family's budget took them at its accept).
    bool lines = true;
  };

  struct ReceiveThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  enum class AcceptState { kIdle, kQueued, kRunning, kDone };

  bool CreateServerSocket(const std::string& path);
  bool CreateClientSocket(const std::string& path);
  void AcceptLoop();
  // Waits until the listening socket is readable; false when woken to stop.
  bool WaitForClient();
  void OnClientConnected(UniqueFd fd, bool lines);
  void StartReceiveThread(const std::shared_ptr<Connection>& connection);
  void BeginRecvData(const std::shared_ptr<Connection>& connection);
  // Hands the frame, read at `now`, to the listeners; a refused one is
  // left to the count lines of refusals_ when its turn in full is past.
  // What became of it.
  FrameFate Deliver(const std::shared_ptr<Connection>& connection, std::vector<char>& payload,
                    common::LogThrottle::Clock::time_point now);
  void OnDisConnected(const std::shared_ptr<Connection>& connection, bool notify);
  bool SendDataN(const std::shared_ptr<Connection>& connection, const char* buf, std::size_t n);
  std::shared_ptr<Connection> CurrentConnection();
  // Takes the receive threads that have ended off the list; the caller
  // joins them outside the lock.
  std::vector<ReceiveThread> TakeFinishedThreads();

  const std::string folder_;
  EnumOrbionSocketType type_ = static_cast<EnumOrbionSocketType>(0);
  // "[UnixDomainSocket]" and the name the socket was first made with
  // ("[UnixDomainSocket]ob_gs.socket"): whose holds the line at its close
  // tells. Empty until Init succeeded.
  std::string place_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> inited_{false};
  std::string socket_file_;
  // True once this socket bound socket_file_: only then is the file ours to
  // remove.
  bool created_file_ = false;

  // Serialises Init and UnInitialize.
  std::mutex lifecycle_mutex_;
  UniqueFd listen_fd_;
  // Written by UnInitialize to wake the accept loop from its poll and the
  // receive threads from their waits.
  UniqueFd wake_fd_;

  std::mutex listener_mutex_;
  std::vector<std::weak_ptr<SocketListener>> listeners_;
  // The socket's refused frames, and the lines of its connections.
  common::LogThrottle refusals_;
  common::LogThrottle connection_lines_;

  // Guards current_ and live_.
  std::mutex conn_mutex_;
  // The connection that sends go to and whose frames are delivered.
  std::shared_ptr<Connection> current_;
  // Every connection whose receive thread still runs, the current one
  // included, so that UnInitialize can wake them all.
  std::vector<std::shared_ptr<Connection>> live_;

  // Held for the write of one whole frame.
  std::mutex send_mutex_;

  // What the peer costs the receive threads, whichever connection it
  // comes on (guarded by budget_mutex_).
  std::mutex budget_mutex_;
  SocketBudget budget_;
  // The times the budgets made a connection wait, and for how long.
  orbion_platform::HoldCount holds_;

  // Guards accept_state_ and threads_.
  std::mutex threads_mutex_;
  std::condition_variable accept_done_;
  AcceptState accept_state_ = AcceptState::kIdle;
  std::vector<ReceiveThread> threads_;
};

UnixDomainSocket::Pimpl::~Pimpl() {
  // Normally UnInitialize has taken every thread. A socket dropped without
  // it, from one of its own receive threads, ends up here on that thread.
  for (ReceiveThread& t : threads_) {
    if (!t.thread.joinable()) continue;
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();
    } else {
      t.thread.join();
    }
  }
}

bool UnixDomainSocket::Pimpl::Init(EnumOrbionSocketType type, const std::string& name) {
  LOG_TRACE("[UnixDomainSocket::Pimpl]Init, type: {}, name: {}", static_cast<int32_t>(type), name);
  std::lock_guard<std::mutex> life(lifecycle_mutex_);
  if (inited_) return true;
  if (stop_) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]Init, the socket was closed already");
    return false;
  }
  std::string path = folder_.empty() || folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
  if (type != kOrbionSocketServer && type != kOrbionSocketClient) return false;
  if (!wake_fd_) {
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
      LOG_ERROR("[UnixDomainSocket::Pimpl]Init, create wake-up descriptor failed with {}", errno);
      return false;
    }
    wake_fd_ = std::move(wake);
  }
  bool result = false;
  if (type == kOrbionSocketServer) {
    type_ = type;
    socket_file_ = path;
    result = CreateServerSocket(path);
  } else if (type == kOrbionSocketClient) {
    type_ = type;
    result = CreateClientSocket(path);
  } else {
    return false;
  }
  inited_ = result;
  if (result && place_.empty()) place_ = "[UnixDomainSocket]" + name;
  return result;
}

bool UnixDomainSocket::Pimpl::CreateServerSocket(const std::string& path) {
  LOG_TRACE("[UnixDomainSocket::Pimpl]CreateServerSocket, name: {}", path);
  sockaddr_un address{};
  if (!FillAddress(path, &address)) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, path too long: {}", path);
    return false;
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, create socket failed with {}", errno);
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, unlink socket file failed with {}", errno);
    return false;
  }
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, bind socket failed with {}", errno);
    return false;
  }
  // Only our own user may connect. Peers are checked by uid as well, which
  // also covers the moment between bind and chmod.
  if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, chmod socket file failed with {}", errno);
    unlink(path.c_str());
    return false;
  }
  if (listen(fd.get(), 1) != 0) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, listen socket failed with {}", errno);
    unlink(path.c_str());
    return false;
  }
  listen_fd_ = std::move(fd);
  created_file_ = true;
  {
    std::lock_guard<std::mutex> guard(threads_mutex_);
    accept_state_ = AcceptState::kQueued;
  }
  // The keep-alive holds the state for as long as the accept loop may run.
  std::shared_ptr<Pimpl> self = shared_from_this();
  common::ThreadPool::GetInstance()->AddTask([this] { AcceptLoop(); }, self);
  return true;
}

bool UnixDomainSocket::Pimpl::WaitForClient() {
  pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
  for (;;) {
    if (stop_) return false;
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, poll failed with {}", errno);
      return false;
    }
    if (stop_ || (fds[1].revents & POLLIN) != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void UnixDomainSocket::Pimpl::AcceptLoop() {
  {
    std::lock_guard<std::mutex> guard(threads_mutex_);
    if (stop_) {
      accept_state_ = AcceptState::kDone;
      accept_done_.notify_all();
      return;
    }
    accept_state_ = AcceptState::kRunning;
  }
  LOG_TRACE("[UnixDomainSocket::Pimpl]CreateServerSocket, begin to accept...");
  while (!stop_) {
    if (!WaitForClient()) break;
    int fd = accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      AcceptErrorAction action = ClassifyAcceptError(error);
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
      LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, accept socket failed with {}", error);
      if (action == AcceptErrorAction::kRetry) continue;
      if (action == AcceptErrorAction::kBackOff) {
        // Wait for the wake-up descriptor only: the listening socket stays
        // readable while the client waits, which would spin.
        pollfd wake{wake_fd_.get(), POLLIN, 0};
        poll(&wake, 1, kAcceptBackOffMs);
        continue;
      }
      // The listening socket itself failed: no further client can come.
      listen_fd_.reset();
      break;
    }
    std::optional<common::LogThrottle::Tally> held;
    const bool lines = connection_lines_.Admit(common::LogThrottle::Clock::now(), 0, &held);
    if (held) {
      ConnectionLines own(connection_lines_, lines);
      LogConnectionCount(*held);
    }
    OnClientConnected(UniqueFd(fd), lines);
    ConnectionLines own(connection_lines_, lines);
    LOG_TRACE("[UnixDomainSocket::Pimpl]CreateServerSocket, begin to accept...");
  }
  std::lock_guard<std::mutex> guard(threads_mutex_);
  accept_state_ = AcceptState::kDone;
  accept_done_.notify_all();
}

void UnixDomainSocket::Pimpl::OnClientConnected(UniqueFd fd, bool lines) {
  // The client is known by what the kernel says of the connection (its uid
  // must be ours, its pid is logged), not by a socket file it names: a name
  // a peer binds proves nothing, and removing it would delete any file the
  // peer chose.
  ucred credentials{};
  {
    ConnectionLines own(connection_lines_, lines);
    if (!PeerCredentials(fd.get(), &credentials)) {
      LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, reading the client's credentials failed with {}",
                errno);
      return;
    }
    if (!IsPeerUidAllowed(credentials.uid, geteuid())) {
      LOG_ERROR("[UnixDomainSocket::Pimpl]CreateServerSocket, refused client of uid {}, pid {}", credentials.uid,
                credentials.pid);
      return;
    }
    LOG_TRACE("[UnixDomainSocket::Pimpl]CreateServerSocket, client pid: {}", credentials.pid);
  }
  auto connection = std::make_shared<Connection>();
  connection->fd = std::move(fd);
  connection->peer_pid = credentials.pid;
  connection->lines = lines;
  {
    std::lock_guard<std::mutex> listeners(listener_mutex_);
    std::shared_ptr<Connection> previous;
    {
      std::lock_guard<std::mutex> guard(conn_mutex_);
      if (stop_) return;
      previous = std::exchange(current_, connection);
      live_.push_back(connection);
    }
    if (previous) {
      ConnectionLines own(connection_lines_, lines);
      LOG_KEYINFO("[UnixDomainSocket::Pimpl]CreateServerSocket, client pid {} replaces client pid {}",
                  connection->peer_pid, previous->peer_pid);
      shutdown(previous->fd.get(), SHUT_RDWR);
    }
    WalkListeners(listeners_, [](SocketListener& l) { l.OnClientConnected(); });
  }
  {
    ConnectionLines own(connection_lines_, lines);
    LOG_TRACE("[UnixDomainSocket::Pimpl]CreateServerSocket, begin to recv client data");
  }
  StartReceiveThread(connection);
}

bool UnixDomainSocket::Pimpl::CreateClientSocket(const std::string& path) {
  LOG_TRACE("[UnixDomainSocket::Pimpl]CreateClientSocket, name: {}", path);
  sockaddr_un address{};
  if (!FillAddress(path, &address)) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateClientSocket, path too long: {}", path);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateClientSocket, connect to server failed with {}", errno);
    return false;
  }
  if (!IsTrustedSocketFile(st.st_mode, st.st_uid, geteuid())) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateClientSocket, {} is not a socket of this user (mode {:o}, uid {})",
              path, static_cast<unsigned>(st.st_mode), st.st_uid);
    return false;
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateClientSocket, create socket failed with {}", errno);
    return false;
  }
  int error = ConnectOnce(fd.get(), address);
  if (error != 0) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateClientSocket, connect to server failed with {}", error);
    return false;
  }
  // The file was checked before connecting; the server's credentials close
  // the gap in which the file could have been replaced.
  ucred credentials{};
  if (!PeerCredentials(fd.get(), &credentials)) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateClientSocket, reading the server's credentials failed with {}", errno);
    return false;
  }
  if (!IsPeerUidAllowed(credentials.uid, geteuid())) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]CreateClientSocket, refused server of uid {}, pid {}", credentials.uid,
              credentials.pid);
    return false;
  }
  LOG_TRACE("[UnixDomainSocket::Pimpl]CreateClientSocket, connected to server");
  auto connection = std::make_shared<Connection>();
  connection->fd = std::move(fd);
  connection->peer_pid = credentials.pid;
  {
    std::lock_guard<std::mutex> listeners(listener_mutex_);
    {
      std::lock_guard<std::mutex> guard(conn_mutex_);
      current_ = connection;
      live_.push_back(connection);
    }
    WalkListeners(listeners_, [](SocketListener& l) { l.OnConnectedServer(); });
  }
  StartReceiveThread(connection);
  return true;
}

std::vector<UnixDomainSocket::Pimpl::ReceiveThread> UnixDomainSocket::Pimpl::TakeFinishedThreads() {
  auto running_end = std::partition(threads_.begin(), threads_.end(),
                                    [](const ReceiveThread& t) { return !t.finished->load(); });
  std::vector<ReceiveThread> finished(std::make_move_iterator(running_end), std::make_move_iterator(threads_.end()));
  threads_.erase(running_end, threads_.end());
  return finished;
}

void UnixDomainSocket::Pimpl::StartReceiveThread(const std::shared_ptr<Connection>& connection) {
  std::vector<ReceiveThread> finished;
  {
    std::lock_guard<std::mutex> guard(threads_mutex_);
    finished = TakeFinishedThreads();
    // After UnInitialize took the list no thread may be added; the
    // connection was shut down with the others.
    if (!stop_) {
      auto flag = std::make_shared<std::atomic<bool>>(false);
      std::shared_ptr<Pimpl> self = shared_from_this();
      threads_.push_back(ReceiveThread{std::thread([self, connection, flag] {
                                         // Overflows reported: an alternate signal stack.
                                         kravik::KRVCrashThreadStack crash_stack;
                                         self->BeginRecvData(connection);
                                         flag->store(true);
                                       }),
                                       flag});
    }
  }
  for (ReceiveThread& t : finished) t.thread.join();
}

void UnixDomainSocket::Pimpl::BeginRecvData(const std::shared_ptr<Connection>& connection) {
  using Clock = SocketBudget::Clock;
  {
    ConnectionLines own(connection_lines_, connection->lines);
    LOG_TRACE("[UnixDomainSocket::Pimpl]BeginRecvData");
  }
  FrameReader reader;
  std::vector<char> chunk(kReadChunk);
  std::vector<char> payload;
  // What the peer costs this thread is paid from the socket's budgets:
  // only a budget in debt makes the connection wait (socket_budget.h).
  FrameFate last_fate = FrameFate::kHandled;
  std::chrono::nanoseconds spent = orbion_platform::ThreadProcessorTime();
  bool ended = false;
  // How the reading ended, told with the connection's end.
  int recv_error = 0;
  std::optional<int64_t> bad_length;
  while (!ended && !stop_) {
    ssize_t n = recv(connection->fd.get(), chunk.data(), chunk.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      recv_error = errno;
      break;
    }
    if (n == 0) break;  // the peer closed (or the connection was shut down)
    const std::chrono::nanoseconds received = orbion_platform::ThreadProcessorTime();
    const Clock::time_point now = Clock::now();
    ReadLedger ledger(last_fate, now);
    reader.Append(chunk.data(), static_cast<std::size_t>(n));
    for (;;) {
      FrameReader::Result result = reader.Next(&payload);
      if (result == FrameReader::Result::kNeedMore) break;
      if (result == FrameReader::Result::kBadLength) {
        bad_length = reader.bad_length();
        ended = true;
        break;
      }
      const FrameFate fate = Deliver(connection, payload, now);
      ledger.Add(fate, kFrameHeaderSize + payload.size(), [] { return Clock::now(); });
      if (stop_) break;
    }
    const std::chrono::nanoseconds handled = orbion_platform::ThreadProcessorTime();
    const Clock::time_point end = Clock::now();
    const ReadCharge charge = ledger.Close(received - spent, handled - received, end);
    last_fate = ledger.last();
    spent = handled;
    Clock::time_point read_again = end;
    {
      std::lock_guard<std::mutex> guard(budget_mutex_);
      budget_.Charge(charge, end);
      read_again = budget_.ReadAgainAt(charge, end);
    }
    if (!ended && !stop_) WaitUnlessClosed(wake_fd_.get(), read_again, holds_);
  }
  {
    ConnectionLines own(connection_lines_, connection->lines);
    if (recv_error != 0) LOG_TRACE("[UnixDomainSocket::Pimpl]RecvDataN, recv failed with {}", recv_error);
    if (bad_length) LOG_ERROR("[UnixDomainSocket::Pimpl]BeginRecvData, frame length {} refused", *bad_length);
    LOG_TRACE("[UnixDomainSocket::Pimpl]BeginRecvData, end");
  }
  // A connection that ends because the socket is being closed is not
  // reported: its owner is shutting down.
  OnDisConnected(connection, !stop_);
  // The refusals counted meanwhile, when the budget takes their count (the
  // last ones when the socket closes); never held with the connection's
  // lines.
  refusals_.TellDue(LogRefusalCount);
}

FrameFate UnixDomainSocket::Pimpl::Deliver(const std::shared_ptr<Connection>& connection, std::vector<char>& payload,
                                           common::LogThrottle::Clock::time_point now) {
  std::lock_guard<std::mutex> listeners(listener_mutex_);
  {
    std::lock_guard<std::mutex> guard(conn_mutex_);
    // Frames of a connection that a newer client replaced are dropped.
    if (current_ != connection) return FrameFate::kRefused;
  }
  const int len = static_cast<int>(payload.size());
  bool counted = false;
  bool refused = false;
  {
    frame_log::FrameScope scope(refusals_, now, &LogRefusalCount);
    WalkListeners(listeners_, [&](SocketListener& l) {
      LOG_FRAME_TRACE("[UnixDomainSocket::Pimpl]BeginRecvData, data recved, len: {}", len);
      l.OnRecvData(payload.data(), len);
    });
    counted = scope.counted();
    refused = scope.refused();
  }
  if (counted) refusals_.TellDue(LogRefusalCount);
  return refused ? FrameFate::kRefused : FrameFate::kHandled;
}

void UnixDomainSocket::Pimpl::OnDisConnected(const std::shared_ptr<Connection>& connection, bool notify) {
  // Let the peer see the end at once, also when a sender still holds the
  // connection (the descriptor closes with the last holder).
  shutdown(connection->fd.get(), SHUT_RDWR);
  std::lock_guard<std::mutex> listeners(listener_mutex_);
  bool was_current = false;
  {
    std::lock_guard<std::mutex> guard(conn_mutex_);
    was_current = current_ == connection;
    if (was_current) current_.reset();
    live_.erase(std::remove(live_.begin(), live_.end(), connection), live_.end());
  }
  if (!notify || !was_current) return;
  if (type_ == kOrbionSocketServer) {
    WalkListeners(listeners_, [](SocketListener& l) { l.OnClientDisConnected(); });
  } else {
    WalkListeners(listeners_, [](SocketListener& l) { l.OnDisconnectedServer(); });
  }
  ConnectionLines own(connection_lines_, connection->lines);
  LOG_TRACE("[UnixDomainSocket::Pimpl]OnDisConnected");
}

std::shared_ptr<UnixDomainSocket::Pimpl::Connection> UnixDomainSocket::Pimpl::CurrentConnection() {
  std::lock_guard<std::mutex> guard(conn_mutex_);
  return current_;
}

bool UnixDomainSocket::Pimpl::SendData(std::unique_ptr<char[]> data, int len) {
  LOG_TRACE("[UnixDomainSocket::Pimpl]SendData, data_len: {}", len);
  if (len <= 0 || !data || !IsValidFrameLength(len)) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]SendData, param not valid");
    return false;
  }
  // A frame that cannot go out any more is reported as not sent.
  if (stop_) {
    LOG_ERROR("[UnixDomainSocket::Pimpl]SendData, the socket is closed");
    return false;
  }
  // Payloads carry tickets: the log gets their length and hash, never the bytes.
  LOG_TRACE("[UnixDomainSocket::Pimpl]SendData, hash: {}",
            std::hash<std::string_view>{}(std::string_view(data.get(), static_cast<std::size_t>(len))));
  std::vector<char> frame = EncodeFrame(data.get(), len);
  data.reset();
  std::shared_ptr<Connection> connection = CurrentConnection();
  std::lock_guard<std::mutex> send(send_mutex_);
  return SendDataN(connection, frame.data(), frame.size());
}

bool UnixDomainSocket::Pimpl::SendDataN(const std::shared_ptr<Connection>& connection, const char* buf,
                                        std::size_t n) {
  if (!connection) {
    LOG_TRACE("[UnixDomainSocket::Pimpl]SendDataN, send failed with {}", ENOTCONN);
    return false;
  }
  const int fd = connection->fd.get();
  const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
  std::size_t sent = 0;
  while (sent < n) {
    if (stop_) return false;
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE, not the end of the
    // process by SIGPIPE. MSG_DONTWAIT: waiting is poll's, with a deadline.
    ssize_t result = send(fd, buf + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
      continue;
    }
    if (result == 0 || errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      LOG_TRACE("[UnixDomainSocket::Pimpl]SendDataN, send failed with {}", errno);
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      LOG_ERROR("[UnixDomainSocket::Pimpl]SendDataN, the peer took no data for {} ms, {} of {} bytes sent",
                kSendTimeout.count(), sent, n);
      // Part of a frame went out: nothing after it could be read as a frame
      // again, so the connection ends here.
      if (sent > 0) shutdown(fd, SHUT_RDWR);
      return false;
    }
    pollfd writable{fd, POLLOUT, 0};
    poll(&writable, 1, static_cast<int>(left.count()));
  }
  return true;
}

bool UnixDomainSocket::Pimpl::AddRecvDataListener(std::weak_ptr<SocketListener> listener) {
  std::lock_guard<std::mutex> guard(listener_mutex_);
  listeners_.push_back(std::move(listener));
  return true;
}

void UnixDomainSocket::Pimpl::UnInitialize() {
  LOG_TRACE("[UnixDomainSocket::Pimpl]UnInitialize");
  Close();
}

bool UnixDomainSocket::Pimpl::Close() {
  std::lock_guard<std::mutex> life(lifecycle_mutex_);
  {
    std::lock_guard<std::mutex> guard(threads_mutex_);
    if (stop_) return false;
    stop_ = true;
  }
  inited_ = false;
  if (wake_fd_) eventfd_write(wake_fd_.get(), 1);
  {
    std::lock_guard<std::mutex> guard(conn_mutex_);
    for (const auto& connection : live_) shutdown(connection->fd.get(), SHUT_RDWR);
    current_.reset();
  }
  std::vector<ReceiveThread> threads;
  {
    std::unique_lock<std::mutex> guard(threads_mutex_);
    accept_done_.wait(guard, [this] { return accept_state_ != AcceptState::kRunning; });
    threads = std::move(threads_);
    threads_.clear();
  }
  // The accept loop has ended (or will never touch the descriptors).
  listen_fd_.reset();
  if (created_file_) {
    if (unlink(socket_file_.c_str()) != 0 && errno != ENOENT) {
      LOG_ERROR("[UnixDomainSocket::Pimpl]UnInitialize, Unlink socket file failed with {}", errno);
    }
  }
  for (ReceiveThread& t : threads) {
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();
    } else {
      t.thread.join();
    }
  }
  {
    std::lock_guard<std::mutex> guard(conn_mutex_);
    live_.clear();
  }
  refusals_.TellRest(LogRefusalCount);
  connection_lines_.TellRest(LogConnectionCount);
  // Every wait has ended with its thread: the count is whole. Told even
  // when nothing was held, and never held back with a family's lines.
  if (!place_.empty()) LOG_KEYINFO("{}", orbion_platform::DescribeHolds(place_, holds_.Read()));
  std::lock_guard<std::mutex> guard(listener_mutex_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [](const std::weak_ptr<SocketListener>& l) { return l.expired(); }),
                   listeners_.end());
  return true;
}

UnixDomainSocket::UnixDomainSocket(std::string folder)
    : UnixDomainSocket(std::move(folder), SocketBudget(SocketBudget::Clock::now())) {}

UnixDomainSocket::UnixDomainSocket(std::string folder, SocketBudget budget)
    : pimpl_(std::make_shared<Pimpl>(std::move(folder), std::move(budget))) {}

UnixDomainSocket::~UnixDomainSocket() {
  if (pimpl_) pimpl_->Close();
}

bool UnixDomainSocket::Init(EnumOrbionSocketType type, std::string name) {
  return pimpl_ ? pimpl_->Init(type, name) : false;
}

void UnixDomainSocket::UnInitialize() {
  if (pimpl_) pimpl_->UnInitialize();
}

bool UnixDomainSocket::SendData(std::unique_ptr<char[]> data, int len) {
  return pimpl_ ? pimpl_->SendData(std::move(data), len) : false;
}

bool UnixDomainSocket::AddRecvDataListener(std::weak_ptr<SocketListener> listener) {
  return pimpl_ ? pimpl_->AddRecvDataListener(std::move(listener)) : false;
}

}  // namespace orbion_mac::modules
