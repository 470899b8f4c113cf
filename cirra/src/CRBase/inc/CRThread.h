#pragma once

// Threads the cloud-gaming programs start through their own helpers. Each
// holds an alternate signal stack of its own for its whole life, so that
// the crash reporter also reports a stack overflow on it (on a thread
// without one the program dies unreported).

#include <functional>
#include <string>
#include <thread>

class CRThread {
 public:
  CRThread() = delete;

  // A thread named `name` (as the queue it serves is named; the system
  // keeps the first 15 bytes) that runs `body`.
  static std::thread start(const std::string& name, std::function<void()> body);
  // For threads the program does not start itself (Qt's thread pools, a
  // QThread's run): gives the calling thread an alternate signal stack,
  // kept until the thread ends. Later calls on the same thread do nothing.
  static void holdCrashStack();
};
