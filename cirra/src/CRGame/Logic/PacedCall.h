#pragma once

// Carries out a command the parent may repeat at will (a start, a
// schedule, a play: each starts work far dearer than its message) at most
// once in a spacing: one asked for sooner waits until the spacing has
// passed since the last one ran, and a newer one asked for meanwhile
// replaces it. Main thread only; a call still waiting when the object goes
// never runs.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace crgame {

class PacedCall {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PacedCall(Clock::duration spacing);
  PacedCall(const PacedCall&) = delete;
  PacedCall& operator=(const PacedCall&) = delete;

  void run(std::function<void()> call);
  // Whether a call waits for its turn.
  bool waiting() const { return static_cast<bool>(waiting_); }

 private:
  void runWaiting();

  const Clock::duration spacing_;
  std::optional<Clock::time_point> last_;
  std::function<void()> waiting_;
  QTimer timer_;
};

}  // namespace crgame
