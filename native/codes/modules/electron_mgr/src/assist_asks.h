#pragma once

// The games whose assistant settings the UI asked for and has not been
// sent yet. An answer reaches the UI once per ask. The send runs under the
// lock, so the answers to successive asks reach the UI in the order of the
// asks. Add the ask before asking the assistant component, and ask it
// outside this lock: its answer may come back inside that call, on the
// same thread, and take the lock.

#include <cstdint>
#include <mutex>
#include <set>

namespace orbion_mac::modules {

class AssistAsks {
 public:
  void Add(uint64_t game_id) {
    std::lock_guard<std::mutex> guard(mutex_);
    games_.insert(game_id);
  }

  // Runs `send` when the UI asked for the game, and forgets the ask.
  template <class Send>
  void AnswerOnce(uint64_t game_id, Send&& send) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (games_.erase(game_id) == 0) return;
    send();
  }

 private:
  std::mutex mutex_;
  std::set<uint64_t> games_;  // no answer comes for some: they stay
};

}  // namespace orbion_mac::modules
