/*
 * Gives tests both ends of a Unix-domain stream socket, carrying frames made of a four-byte
 * big-endian length and the payload. A listener hands out connections; a connection collects
 * received bytes in a buffer until a whole frame is there and keeps any surplus for the next read.
 * Connections report failure through a status and a stored errno, while the listener's constructor
 * throws.
 */
#include "test_support/local_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace test_support {

namespace {

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The extra byte is the terminating zero: on Linux, where sun_path has 108 bytes, the longest
  // path is 107.
  if (path.size() + 1 > sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A negative timeout would make poll wait for ever, so a deadline already past becomes 0, a
  // check without waiting.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on fd; false on time-out.
bool PollFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // Worked out again after each interrupting signal, so signals do not lengthen the wait.
    int ready = poll(&p, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string FrameHeader(uint32_t length) {
  std::string header(4, '\0');
  // Most significant byte first: length 258 becomes 0, 0, 1, 2.
  header[0] = static_cast<char>((length >> 24) & 0xff);
  header[1] = static_cast<char>((length >> 16) & 0xff);
  header[2] = static_cast<char>((length >> 8) & 0xff);
  header[3] = static_cast<char>(length & 0xff);
  return header;
}

std::string Frame(std::string_view payload) {
  return FrameHeader(static_cast<uint32_t>(payload.size())) + std::string(payload);
}

LocalConnection::~LocalConnection() { Close(); }

// The source is left with -1, so its destructor does not close the descriptor that has moved here.
LocalConnection::LocalConnection(LocalConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), buffer_(std::move(other.buffer_)) {}

LocalConnection& LocalConnection::operator=(LocalConnection&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor it should keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

LocalConnection LocalConnection::Connect(const std::string& path) {
  LocalConnection connection;
  sockaddr_un address{};
  if (!FillAddress(path, &address)) {
    connection.error_ = ENAMETOOLONG;
    return connection;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    connection.error_ = errno;
    return connection;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved before close, which may change errno.
    connection.error_ = errno;
    close(fd);
    return connection;
  }
  connection.fd_ = fd;
  return connection;
}

bool LocalConnection::WriteAll(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test process. send may take only part of the bytes, hence the loop.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error_ = errno;
      return false;
    }
  }
  return true;
}

bool LocalConnection::WriteFrame(std::string_view payload) { return WriteAll(Frame(payload)); }

// Adds one received chunk to the buffer. kFrame here means only that some bytes came; ReadFrame
// decides whether they complete a frame.
LocalConnection::ReadStatus LocalConnection::Fill(std::chrono::steady_clock::time_point deadline) {
  if (!PollFor(fd_, POLLIN, deadline)) return ReadStatus::kTimeout;
  char chunk[65536];
  for (;;) {
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return ReadStatus::kFrame;
    }
    if (n == 0) return ReadStatus::kClosed;
    if (errno == EINTR) continue;
    error_ = errno;
    // A reset counts as closed, since the peer is gone either way.
    return errno == ECONNRESET ? ReadStatus::kClosed : ReadStatus::kError;
  }
}

LocalConnection::ReadStatus LocalConnection::ReadFrame(std::string* payload, std::chrono::milliseconds timeout) {
  // One deadline covers all the chunks of a frame, so a slow sender cannot restart the timeout
  // with each piece.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (buffer_.size() >= 4) {
      // The casts to unsigned char matter where char is signed: byte 0x80 would otherwise widen to
      // 0xffffff80.
      uint32_t length = (static_cast<uint32_t>(static_cast<unsigned char>(buffer_[0])) << 24) |
                        (static_cast<uint32_t>(static_cast<unsigned char>(buffer_[1])) << 16) |
                        (static_cast<uint32_t>(static_cast<unsigned char>(buffer_[2])) << 8) |
                        static_cast<uint32_t>(static_cast<unsigned char>(buffer_[3]));
      if (buffer_.size() >= 4 + static_cast<std::size_t>(length)) {
        payload->assign(buffer_, 4, length);
        // With a 5-byte payload and 3 bytes of the next frame buffered, 9 bytes go and 3 stay. An
        // incomplete frame also stays buffered after a time-out, so a later call can finish it.
        buffer_.erase(0, 4 + static_cast<std::size_t>(length));
        return ReadStatus::kFrame;
      }
    }
    ReadStatus status = Fill(deadline);
    if (status != ReadStatus::kFrame) return status;
  }
}

bool LocalConnection::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ReadStatus status = Fill(deadline);
    // Whatever arrives before the close is thrown away, including bytes buffered earlier, so
    // frames still wanted must be read first.
    buffer_.clear();
    if (status == ReadStatus::kClosed) return true;
    if (status != ReadStatus::kFrame) return false;
  }
}

void LocalConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close, or the destructor after it, do nothing to a descriptor number that may
  // have been reused.
  fd_ = -1;
  buffer_.clear();
}

LocalListener::LocalListener(const std::string& path, mode_t mode) : path_(path) {
  sockaddr_un address{};
  if (!FillAddress(path, &address)) throw std::runtime_error("socket path too long: " + path);
  // Non-blocking, so that TryAccept never waits.
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  // bind fails if the name exists, even when it is a socket left by a listener that is gone.
  unlink(path.c_str());
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(path.c_str(), mode) != 0 || listen(fd_, 16) != 0) {
    // The text is taken before the clean-up calls can change errno. The clean-up is done here
    // because a constructor that throws gets no destructor call.
    std::string error = std::strerror(errno);
    close(fd_);
    unlink(path.c_str());
    throw std::runtime_error("listening on " + path + ": " + error);
  }
  struct stat made {};
  if (stat(path.c_str(), &made) == 0) {
    device_ = made.st_dev;
    inode_ = made.st_ino;
  }
}

LocalListener::~LocalListener() {
  close(fd_);
  struct stat now {};
  // Removes the path only if it is still the socket made here, so another listener that has since
  // taken the same path keeps its own.
  if (stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) unlink(path_.c_str());
}

LocalConnection LocalListener::Accept(std::chrono::milliseconds timeout) {
  // A time-out gives a default-constructed connection, as does TryAccept when no client is
  // waiting.
  if (!PollFor(fd_, POLLIN, std::chrono::steady_clock::now() + timeout)) return LocalConnection();
  return TryAccept();
}

LocalConnection LocalListener::TryAccept() {
  for (;;) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      // Blocking from here on, like every other connection of the tests.
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return LocalConnection(fd);
    }
    if (errno != EINTR) return LocalConnection();
  }
}

}  // namespace test_support
