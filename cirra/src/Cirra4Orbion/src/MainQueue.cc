/*
 * Both functions move the block into CRMainQueue and return without waiting for it to run.
 */
#include "MainQueue.h"

#include "CRMainQueue.h"

namespace cirra4orbion {

void RunOnMain(std::function<void()> block) { CRMainQueue::async(std::move(block)); }

void RunOnMainAhead(std::function<void()> block) { CRMainQueue::asyncAhead(std::move(block)); }

}  // namespace cirra4orbion
