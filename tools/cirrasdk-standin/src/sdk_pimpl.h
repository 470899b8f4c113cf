#pragma once

// The state behind one SDK object of the stand-in, shared by the sign-in
// side and the game side.

#include <atomic>
#include <functional>

#include "CirraSDKInterface.h"
#include "callback_thread.h"
#include "game_session.h"
#include "scenario.h"

struct CirraSDKInterface::Pimpl {
  cirrasdk_standin::Scenario scenario = cirrasdk_standin::LoadScenarioFromEnvironment();
  std::atomic<bool> initialised{true};
  cirrasdk_standin::CallbackThread thread;
  cirrasdk_standin::GameSession game{scenario, thread};

  // Runs `task` on the SDK thread; when the thread has stopped, on the
  // caller's, so that no request goes without its callback.
  void Deliver(std::function<void()> task) {
    if (!thread.Post(task)) task();
  }
};
