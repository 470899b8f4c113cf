/*
 * Supplies clocks and repeating timers on top of Qt. A timer runs from startRepeating until the
 * returned object is destroyed, and its ticks need the event loop of the thread that made it.
 */
#include "Logic/CRTimerSource.h"

#include <QTimer>

#include <chrono>
#include <cmath>

namespace crgame {
namespace {

// A tick may drop its own timer (a watch that replaces its timer): the
// QTimer then goes after the tick has returned.
class QtRepeatingTimer : public IRepeatingTimer {
 public:
  QtRepeatingTimer(double interval, std::function<void()> tick) : interval_(interval), timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    // Rounded to whole milliseconds: 0.0166 s gives 17, where a plain cast would give 16.
    timer_->setInterval(static_cast<int>(std::lround(interval * 1000.0)));
    QObject::connect(timer_, &QTimer::timeout, [this, tick = std::move(tick)] {
      firing_ = true;
      // This copy outlives the object. If the tick destroys the timer, the flag reads false and
      // firing_, by then freed, is left alone.
      auto alive = alive_;
      tick();
      if (*alive) firing_ = false;
    });
    timer_->start();
  }
  ~QtRepeatingTimer() override {
    *alive_ = false;
    timer_->stop();
    // Deleting the QTimer during its own timeout would destroy the lambda, and the tick in it,
    // while they run.
    if (firing_) {
      timer_->deleteLater();
    } else {
      delete timer_;
    }
  }
  QtRepeatingTimer(const QtRepeatingTimer&) = delete;
  QtRepeatingTimer& operator=(const QtRepeatingTimer&) = delete;
  double interval() const override { return interval_; }

 private:
  double interval_;
  QTimer* timer_;
  bool firing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class QtTimerSource : public ITimerSource {
 public:
  double monotonicSeconds() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  int64_t wallSeconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::unique_ptr<IRepeatingTimer> startRepeating(double interval, std::function<void()> tick) override {
    return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
  }
};

}  // namespace

std::shared_ptr<ITimerSource> MainThreadTimerSource() { return std::make_shared<QtTimerSource>(); }

}  // namespace crgame
