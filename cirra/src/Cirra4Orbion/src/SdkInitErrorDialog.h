#pragma once

// The error dialog the program shows when the cloud-gaming SDK cannot start,
// behind one function so that the dialog library can be wired in one place.
// Main thread.

#include <cstdint>
#include <functional>

namespace cirra4orbion {

// Shows the error for (code, sub-code, module) and calls `handler` once the
// dialog has closed. For the session-expired sub-codes 22001 and 22003 the
// handler is not called: CIRRA_EVENT_GAME_SESSION_ERROR is posted instead.
void ShowSdkInitError(int32_t errorCode, int32_t subCode, int32_t module, std::function<void()> handler);

}  // namespace cirra4orbion
