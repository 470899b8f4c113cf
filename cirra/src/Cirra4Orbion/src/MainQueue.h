#pragma once

// The main queue: a block from any thread, run later on the main thread (in
// the application's event loop), in the order the blocks were queued, in
// one line with the event center's deliveries (CRMainQueue.h): blocks
// queued while the main thread has a wake-up out join it, and blocks
// queued once the application object is gone are freed, never run.

#include <functional>

namespace cirra4orbion {

void RunOnMain(std::function<void()> block);
// The same ahead of the blocks queued with RunOnMain that have not begun
// (the event center's deliveries among them): for control work (a stop,
// an exit, a launch) that must not wait behind a flood of channel data.
void RunOnMainAhead(std::function<void()> block);

}  // namespace cirra4orbion
