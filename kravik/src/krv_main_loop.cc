/*
 * Keeps the current main-loop activity source under one lock and hands out shared pointers, so a
 * reader's source outlives its replacement.
 */
#include "kravik/krv_main_loop.h"

#include <mutex>

namespace kravik {

namespace {
std::mutex g_source_mutex;
std::shared_ptr<KRVMainLoopActivitySource>& Source() {
  // Null until a source is set.
  static std::shared_ptr<KRVMainLoopActivitySource> source;
  return source;
}
}  // namespace

void KRVMainLoop::setActivitySource(std::shared_ptr<KRVMainLoopActivitySource> source) {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  Source() = std::move(source);
}

std::shared_ptr<KRVMainLoopActivitySource> KRVMainLoop::activitySource() {
  std::lock_guard<std::mutex> lock(g_source_mutex);
  return Source();
}

}  // namespace kravik
