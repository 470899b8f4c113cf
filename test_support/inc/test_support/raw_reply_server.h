#pragma once

// A bare TCP server on 127.0.0.1 that answers every request with the same
// bytes, written as given: for answers the scriptable server will not
// produce, such as an unusual status line. It reads the request head
// (to the empty line), writes the bytes and closes the connection.
//
// Threads: one serving thread, joined by the destructor.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace test_support {

class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string Url(const std::string& path) const;
  // Requests answered so far.
  size_t Served() const { return served_; }

 private:
  void Loop();

  std::string reply_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<size_t> served_{0};
  std::thread thread_;
};

}  // namespace test_support
