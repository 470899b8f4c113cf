#pragma once

// Test helpers for the link: a host thread that runs delivered calls in
// order (as a program's main loop would) and a delegate that records every
// call it gets.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cirraipc.h"

namespace cirraipc_test {

using orbion_platform::cirraipc::Deliver;
using orbion_platform::cirraipc::Payload;

class HostThread {
 public:
  HostThread() : thread_([this] { Run(); }) {}
  ~HostThread() { Stop(); }

  // Lets the call running end, then runs no more (those handed later
  // stay queued). Any number of times.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      held_ = false;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Deliver deliver() {
    return [this](std::function<void()> call) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
        ++handed_;
      }
      changed_.notify_all();
    };
  }
  // Runs on the host thread after each call (set before any call is
  // handed).
  void AfterEachCall(std::function<void()> hook) { after_each_call_ = std::move(hook); }
  // While held, calls queue up without running.
  void Hold(bool held) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  std::size_t Handed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handed_;
  }
  // Waits until every call handed so far has run.
  bool Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return calls_.empty() && !running_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return ending_ || (!held_ && !calls_.empty()); });
      if (ending_) return;
      auto call = std::move(calls_.front());
      calls_.pop_front();
      running_ = true;
      lock.unlock();
      call();
      call = nullptr;  // what it carried goes before the hook looks
      if (after_each_call_) after_each_call_();
      lock.lock();
      running_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
  std::size_t handed_ = 0;
  std::function<void()> after_each_call_;
  bool held_ = false;
  bool running_ = false;
  bool ending_ = false;
  std::thread thread_;
};

struct Event {
  std::string kind;  // "connected", "disconnected", "data"
  std::string peer;
  std::uint32_t cmd = 0;
  std::optional<Payload> payload;
  std::string error;
};

class Recorder : public orbion_platform::cirraipc::ClientDelegate,
                 public orbion_platform::cirraipc::ServerDelegate {
 public:
  // Runs inside the delegate call that records `event` (after recording).
  std::function<void(const Event&)> on_event;

  void didConnectToServer(const std::string& id) override { Add({"connected", id, 0, std::nullopt, ""}); }
  void didDisconnectFromServer(const std::string& id, const std::string& error) override {
    Add({"disconnected", id, 0, std::nullopt, error});
  }
  void didReceiveData(const std::optional<Payload>& payload, std::uint32_t cmd, const std::string& id) override {
    Add({"data", id, cmd, payload, ""});
  }
  void clientConnected(const std::string& id) override { Add({"connected", id, 0, std::nullopt, ""}); }
  void clientDisconnected(const std::string& id, const std::string& error) override {
    Add({"disconnected", id, 0, std::nullopt, error});
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::size_t Count(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.kind == kind;
    return n;
  }
  // Waits (by default with a generous deadline) until `n` events of `kind`
  // arrived; returns the n-th.
  std::optional<Event> WaitFor(const std::string& kind, std::size_t n = 1,
                               std::chrono::steady_clock::duration patience = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Event> found;
    changed_.wait_for(lock, patience, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_)
        if (e.kind == kind && ++seen == n) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  void Add(Event event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
    if (on_event) on_event(event);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Collects log lines of an endpoint.
class LogLines {
 public:
  orbion_platform::cirraipc::LogSink sink() {
    return [this](const char* level, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::string(level) + " " + line);
    };
  }
  bool Contains(const std::string& part) { return Count(part) > 0; }
  // Every line so far, one a line.
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
  }
  std::size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const auto& line : lines_) count += line.find(part) != std::string::npos;
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A server whose delegate calls run on a host thread of its own and are
// recorded, with its log lines.
struct RecordedServer {
  explicit RecordedServer(const std::string& protocol_id) : server(protocol_id, host.deliver()) {
    server.setDelegate(&recorder);
    server.setLogSink(log.sink());
  }
  // The host's last calls (and its hook) may still run while the server
  // goes: both end before the recorder and the log do.
  ~RecordedServer() {
    server.stop();
    host.Stop();
  }
  RecordedServer(const RecordedServer&) = delete;
  RecordedServer& operator=(const RecordedServer&) = delete;

  HostThread host;
  Recorder recorder;
  LogLines log;
  orbion_platform::cirraipc::Server server;
};

}  // namespace cirraipc_test
