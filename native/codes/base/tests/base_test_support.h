#pragma once

// Shared by the web client's tests: the worker pool, a port nobody listens
// on, and a recorder of callbacks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "http_request_utils.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace base_test {

// The client's pool for the length of a test: started with the object and
// stopped (workers joined) with it, so that no worker outlives the test and
// the libraries it used.
class PoolRun {
 public:
  PoolRun() { common::ThreadPool::GetInstance()->Initialize(); }
  ~PoolRun() { common::ThreadPool::GetInstance()->Finalize(); }
  PoolRun(const PoolRun&) = delete;
  PoolRun& operator=(const PoolRun&) = delete;
};

// A port on 127.0.0.1 that nothing listens on.
inline uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Records every call of the callbacks it hands out: a copy of the result
// (absent for a null pointer) and the calling thread.
class Recorder {
 public:
  orbion_mac::base::HttpRequestCallback Callback() {
    return [this](orbion_mac::base::QueryProtoResult* result) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        results_.push_back(result ? *result : orbion_mac::base::QueryProtoResult{});
        threads_.push_back(std::this_thread::get_id());
      }
      calls_.Increment();
    };
  }

  bool WaitFor(size_t count) { return calls_.WaitFor(count); }
  size_t Count() { return calls_.Value(); }
  orbion_mac::base::QueryProtoResult Result(size_t i) {
    std::lock_guard<std::mutex> guard(mutex_);
    return results_.at(i);
  }
  std::thread::id Thread(size_t i) {
    std::lock_guard<std::mutex> guard(mutex_);
    return threads_.at(i);
  }

 private:
  test_support::Counter calls_;
  std::mutex mutex_;
  std::vector<orbion_mac::base::QueryProtoResult> results_;
  std::vector<std::thread::id> threads_;
};

}  // namespace base_test
