#pragma once

// The main queue: a block from any thread, run later on the main thread (in
// the application's event loop), in the order the blocks were queued, with
// the application's other posted events. It is the same queued call the
// crash reporter uses (kravik/qt's executor): each block travels in an
// event of its own that the main thread runs and frees, and blocks queued
// once the application object is gone are freed, never run.

#include <functional>

namespace cirra4orbion {

void RunOnMain(std::function<void()> block);

}  // namespace cirra4orbion
