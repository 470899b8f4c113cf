#pragma once

// The application frame: a program's application object derives from it and
// supplies Exec, one tick of its work. Run calls Exec once per tick interval
// until ExitApp, then ShutDown.
//
// Threads: Run, Exec, ShutDown and ExitApp all run on the thread that calls
// Run (the main thread); the exit flag is a plain flag. Another thread that
// wants the program to end sets a flag of the derived application, whose
// Exec then calls ExitApp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace common {

// The loop's tick rule: an Exec is due when `now_ns` lies strictly beyond
// `last_tick_ns` plus the interval (reckoned in double precision, as the
// clock readings are).
bool IsTickDue(int64_t now_ns, int64_t last_tick_ns, uint32_t interval_ms);

class Application {
 public:
  class Pimpl;

  Application();
  virtual ~Application();

  virtual uint64_t GetAppVersion();
  // One tick of the program's work.
  virtual void Exec() = 0;
  // Called once after the loop ends, also when Exec threw.
  virtual void ShutDown();

  // Stores the loop mode and tick interval, clears the exit request, resets
  // the exit value, makes a fresh session id and appends the arguments to the
  // command parameters. The two names and `reserved` are accepted for the
  // callers' sake and change nothing. False only without private state.
  bool Init(int32_t argc, const char* const* argv, const std::wstring& app_name, bool loop, uint32_t interval_ms,
            bool reserved, const std::wstring& name_override);

  // The main loop: in loop mode wakes every 50 ms and calls Exec once the
  // interval has passed since the previous Exec began (without loop mode,
  // one Exec), then ShutDown. An exception from Exec still gets ShutDown
  // and then leaves Run.
  void Run();
  void ExitApp();

  std::string GetSessionId();
  const std::vector<std::string>& GetCmdParams() const;
  std::string GetMachineId();
  void SetExitValue(int32_t value);
  int32_t GetExitValue() const;

 protected:
  // Replaces the loop's pause between two clock readings (by default a
  // 50 ms sleep), so that a derived class can watch when the loop pauses.
  void SetLoopPause(std::function<void(std::chrono::nanoseconds)> pause);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace common
