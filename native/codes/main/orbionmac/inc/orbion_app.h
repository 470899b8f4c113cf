#pragma once

// The client's application object. Constructing it (through
// common::Singleton<OrbionMacAPP>) performs the whole start-up: SIGTERM
// handler, log file, crash reporter, QoS, worker pool, then the components,
// created by class name and initialized in a fixed order. Run ticks them
// every 100 ms on the calling (main) thread until Exit or SIGTERM, then
// shuts them down in order. The UI bridge is handed the loop's quit flag
// before the components initialize, and sets it when the UI leaves.
//
// Threads: Exit may be called from any thread; everything else runs on the
// main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "singleton.h"

namespace orbion_mac {

// The application name handed to the application frame.
extern const wchar_t kAppName[];
// The base name of the client's log files.
extern const char log_file_name[];

class OrbionMacAPP {
 public:
  class Pimpl;

  // Hands the arguments, loop mode and tick interval to the application
  // frame. False without private state.
  bool Init(int argc, char** argv, bool loop, uint32_t interval_ms, const std::wstring& extra);
  // The tick loop, then the shut-down; returns when both are done.
  void Run();
  // Asks the loop to end at its next tick.
  void Exit();

  OrbionMacAPP(const OrbionMacAPP&) = delete;
  OrbionMacAPP& operator=(const OrbionMacAPP&) = delete;

 private:
  friend class common::Singleton<OrbionMacAPP>;
  OrbionMacAPP();
  ~OrbionMacAPP();

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace orbion_mac
