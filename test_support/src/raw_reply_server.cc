/*
 * Sends the same fixed bytes to clients of a loopback port, whatever they ask for. The constructor
 * opens a stop pipe and the listening socket, then starts one thread in Loop, which serves
 * connections one after another. The destructor ends that thread through the pipe, which Loop
 * polls beside its sockets, and closes the descriptors only after the join.
 */
#include "test_support/raw_reply_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("raw server: pipe failed");
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port in addr is still 0, so bind takes a free one and getsockname reads back which.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before the closes below, which may change errno.
    std::string error = std::strerror(errno);
    for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
      if (fd >= 0) close(fd);
    }
    throw std::runtime_error("raw server: cannot listen: " + error);
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

RawReplyServer::~RawReplyServer() {
  // Loop never reads this byte, so the pipe stays readable and whichever poll the thread reaches
  // next sees it.
  char byte = 1;
  ssize_t ignored = write(stop_pipe_[1], &byte, 1);
  (void)ignored;
  thread_.join();
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) close(fd);
}

std::string RawReplyServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawReplyServer::Loop() {
  for (;;) {
    pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buf[4096];
    // Reads up to the blank line that ends the request head, or about 1 MiB. A client that stops
    // sending early is still sent the reply.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20)) {
      pollfd rfds[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
      if (poll(rfds, 2, -1) < 0 && errno != EINTR) break;
      if (rfds[0].revents != 0) {
        close(fd);
        return;
      }
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t at = 0;
    while (at < reply_.size()) {
      ssize_t n = send(fd, reply_.data() + at, reply_.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ++served_;
    close(fd);
  }
}

}  // namespace test_support
