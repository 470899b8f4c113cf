#pragma once

// The main queue of the cloud-gaming programs: blocks queued from any
// thread run later on the application's thread, one after another, in the
// order they were queued. The event center's deliveries and the programs'
// own main-queue work wait in this one line, so they keep their order
// among each other.
//
// One wake-up of the application's thread is out at a time: blocks queued
// meanwhile join it (a wake-up for each block cost more than a small
// channel message; a flood of them spent most of its time on the hops). A
// block queued while blocks run goes after those queued before it. A block
// that runs a nested event loop (a modal dialog) lets the blocks behind it
// run in that loop, in order, as a separate wake-up for each would.
//
// Without an application object, or once it went, a block is dropped
// (freed unrun); a later application object gets a fresh line.

#include <functional>
#include <vector>

class CRMainQueue {
 public:
  CRMainQueue() = delete;

  // Queues `block`; false (the block freed unrun) without an application
  // object.
  static bool async(std::function<void()> block);

  // Queues `block` ahead of the blocks queued with async that have not
  // begun: control work (a stop, an exit, a launch) never waits behind a
  // flood of deliveries. Blocks queued so run in their own order; a
  // Together does not hold them. False as async.
  static bool asyncAhead(std::function<void()> block);

  // While one lives, the blocks this thread queues wait with it and join
  // the line together, in order, when it goes: one look at the line and at
  // most one wake-up for all (a link's round of messages, each posted to
  // the event center, woke the main thread again and again as it drained
  // them). The blocks of other threads queued meanwhile go before them, as
  // they may anyway. An inner one leaves the blocks to the outer one.
  class Together {
   public:
    Together();
    ~Together();
    Together(const Together&) = delete;
    Together& operator=(const Together&) = delete;

   private:
    std::vector<std::function<void()>> held_;
    bool outer_ = false;
  };
};
