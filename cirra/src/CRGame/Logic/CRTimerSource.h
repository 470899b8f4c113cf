#pragma once

// Clocks and repeating timers for the window program's watches (idle,
// maintenance notices), behind an interface so that their rules run on a
// fake clock in tests. The real source schedules on the main thread's event
// loop: a timer made and dropped on the main thread, nowhere else.

#include <cstdint>
#include <functional>
#include <memory>

namespace crgame {

// A running repeating timer; destroying it stops it for good.
class IRepeatingTimer {
 public:
  virtual ~IRepeatingTimer() = default;
  virtual double interval() const = 0;
};

class ITimerSource {
 public:
  virtual ~ITimerSource() = default;
  // Seconds of a clock that never steps (for elapsed time).
  virtual double monotonicSeconds() const = 0;
  // Whole seconds since 1970 of the wall clock.
  virtual int64_t wallSeconds() const = 0;
  // Calls `tick` every `interval` seconds until the handle goes.
  virtual std::unique_ptr<IRepeatingTimer> startRepeating(double interval, std::function<void()> tick) = 0;
};

// Qt timers on the calling thread's event loop (the main thread's), the
// steady clock and the system clock.
std::shared_ptr<ITimerSource> MainThreadTimerSource();

}  // namespace crgame
