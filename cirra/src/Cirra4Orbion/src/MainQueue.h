#pragma once

// The main queue: a block from any thread, run later on the main thread (in
// the application's event loop), in the order the blocks were queued, with
// the application's other posted events.
//
// Each block travels in an event of its own that the main thread runs and
// frees; nothing of it is touched again on the queueing thread, so no
// reference count is shared between the threads.

#include <functional>

namespace cirra4orbion {

void RunOnMain(std::function<void()> block);

}  // namespace cirra4orbion
