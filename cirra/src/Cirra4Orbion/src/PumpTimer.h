#pragma once

// The streaming library's pump: a timer on a serial thread of its own
// (named as `label` says) that fires at once and then every `period`, and
// on each firing only queues `on_main` onto the main thread. Cancelling
// stops the timer and joins the thread; a call already queued still runs.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QThread;
class QTimer;

namespace cirra4orbion {

class PumpTimer {
 public:
  PumpTimer(const std::string& label, std::chrono::milliseconds period, std::function<void()> on_main);
  ~PumpTimer();
  PumpTimer(const PumpTimer&) = delete;
  PumpTimer& operator=(const PumpTimer&) = delete;

  void cancel();

 private:
  std::unique_ptr<QThread> thread_;
  QTimer* timer_ = nullptr;  // lives in thread_, which deletes it as it ends
};

}  // namespace cirra4orbion
