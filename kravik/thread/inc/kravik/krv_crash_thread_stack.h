#pragma once

// An alternate signal stack for the calling thread, held for the scope: a
// stack overflow on a thread without one dies unreported. Threads the
// programs start through their own helpers make one at their start.
//
// Nothing here is process state (the stack is the thread's own, in the
// kernel), so the shared libraries that start threads may carry this code
// beside the program's reporter.

#include <cstddef>

namespace kravik {

class KRVCrashThreadStack {
 public:
  static constexpr size_t kStackBytes = 128 * 1024;

  KRVCrashThreadStack();
  ~KRVCrashThreadStack();
  KRVCrashThreadStack(const KRVCrashThreadStack&) = delete;
  KRVCrashThreadStack& operator=(const KRVCrashThreadStack&) = delete;
  // False when the thread had one already (not replaced) or none could be made.
  bool active() const { return memory_ != nullptr; }

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kravik
