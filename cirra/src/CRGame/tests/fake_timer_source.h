#pragma once

// A timer source on a clock the test moves: advancing it fires the due
// ticks in time order, as a main loop would, and a tick may start or drop
// timers (its own too).

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Logic/CRTimerSource.h"

namespace crgame_test {

class FakeTimerSource : public crgame::ITimerSource {
 public:
  double monotonicSeconds() const override { return now_; }
  int64_t wallSeconds() const override { return wallBase_ + static_cast<int64_t>(std::floor(now_)); }
  std::unique_ptr<crgame::IRepeatingTimer> startRepeating(double interval, std::function<void()> tick) override {
    auto entry = std::make_shared<Entry>();
    entry->interval = interval;
    entry->next = now_ + interval;
    entry->tick = std::move(tick);
    entries_.push_back(entry);
    ++started_;
    return std::make_unique<Handle>(entry);
  }

  // Moves the clock by `seconds`, firing each tick at its time. A tick that
  // is `late` seconds late fires that much after its time (a busy loop).
  void advance(double seconds, double late = 0) {
    const double target = now_ + seconds;
    for (;;) {
      std::shared_ptr<Entry> due;
      for (const auto& entry : entries_) {
        if (entry->alive && entry->next + late <= target && (!due || entry->next < due->next)) due = entry;
      }
      if (!due) break;
      now_ = std::max(now_, due->next + late);
      due->next = now_ + due->interval;
      auto tick = due->tick;
      tick();
    }
    now_ = target;
    std::erase_if(entries_, [](const auto& entry) { return !entry->alive; });
  }

  size_t running() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->alive; }));
  }
  // Timers started so far.
  size_t started() const { return started_; }
  void setWallBase(int64_t seconds) { wallBase_ = seconds - static_cast<int64_t>(std::floor(now_)); }

 private:
  struct Entry {
    double interval = 0;
    double next = 0;
    std::function<void()> tick;
    bool alive = true;
  };
  class Handle : public crgame::IRepeatingTimer {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { entry_->alive = false; }
    double interval() const override { return entry_->interval; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  double now_ = 5000.0;
  int64_t wallBase_ = 0;
  size_t started_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace crgame_test
