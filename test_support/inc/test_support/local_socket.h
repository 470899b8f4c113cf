#pragma once

// Unix-domain stream sockets for tests that play the peer of the client's
// local sockets: a listener and a connection that speak the frame format
// (4-byte big-endian length, then the payload) on their own, independently
// of the client's code. Every wait has a deadline; none relies on timing.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "test_support/waiters.h"

namespace test_support {

class LocalConnection {
 public:
  enum class ReadStatus { kFrame, kClosed, kTimeout, kError };

  LocalConnection() = default;
  explicit LocalConnection(int fd) : fd_(fd) {}
  ~LocalConnection();
  LocalConnection(LocalConnection&& other) noexcept;
  LocalConnection& operator=(LocalConnection&& other) noexcept;
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  // Connects to `path`; an invalid connection (with error()) on failure.
  static LocalConnection Connect(const std::string& path);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int error() const { return error_; }

  // Writes every byte (MSG_NOSIGNAL); false on an error such as EPIPE.
  bool WriteAll(std::string_view bytes);
  // Writes one frame: the header for payload.size(), then the payload.
  bool WriteFrame(std::string_view payload);
  // Reads the next whole frame's payload.
  ReadStatus ReadFrame(std::string* payload, std::chrono::milliseconds timeout = kWaitDeadline);
  // Waits until the peer has closed the connection; bytes that arrive
  // meanwhile are dropped. False on time-out or error.
  bool WaitForClose(std::chrono::milliseconds timeout = kWaitDeadline);
  void Close();

 private:
  // Reads what is available into buffer_; kFrame stands for "got bytes".
  ReadStatus Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  int error_ = 0;
  std::string buffer_;
};

// A frame header announcing `length` (any 32-bit value, so that tests can
// write zero, negative and oversized lengths).
std::string FrameHeader(uint32_t length);
// Header and payload.
std::string Frame(std::string_view payload);

class LocalListener {
 public:
  // Removes a stale file at `path`, binds, sets `mode` on the file and
  // listens. Throws std::runtime_error on failure.
  explicit LocalListener(const std::string& path, mode_t mode = 0600);
  // Closes and removes the socket file.
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Waits for the next client; an invalid connection on time-out.
  LocalConnection Accept(std::chrono::milliseconds timeout = kWaitDeadline);
  // A client already waiting, without waiting; an invalid connection if none.
  LocalConnection TryAccept();

 private:
  std::string path_;
  int fd_ = -1;
  // The socket file this listener made: at the end it removes the path only
  // while the path is still that file, not one a later listener made there.
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace test_support
