#pragma once

// The client's life-cycle as the crash-and-analytics reporter hears it. The
// client has no application object announcing launches and activations: its
// 100 ms main loop stands in. The first tick ends the launch and makes the
// program active (it has no windows that could lose the focus, so it stays
// active); the shut-down is its termination.
//
// Threads: the main thread (the loop's ticks and its shut-down).

namespace orbion_mac {

class ReporterLifecycle {
 public:
  // Every tick; the first one reports the finished launch and the activation.
  void OnTick();
  // Once, when the program shuts down in order.
  void OnShutDown();

 private:
  bool launched_ = false;
  bool terminated_ = false;
};

}  // namespace orbion_mac
