#include "MainQueue.h"

#include "kravik/krv_qt_main_thread_executor.h"

namespace cirra4orbion {

void RunOnMain(std::function<void()> block) {
  if (auto executor = kravik::KRVQtMainThreadExecutor::application()) executor->post(std::move(block));
}

}  // namespace cirra4orbion
