#include "reporter_host.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "kravik/krv_deployed_service.h"
#include "kravik/krv_host.h"
#include "log_utils.h"
#include "thread_pool.h"
#include "user_defaults.h"

namespace orbion_mac {

namespace {

class ThreadPoolMainThread final : public kravik::KRVMainThreadExecutor {
 public:
  // The pool is made before the reporter's manager, so the manager's exit
  // handler (which stops its pending main-thread call) runs before the pool
  // is destroyed. The reporter's own threads go on while the process exits
  // (a timer may fire then): from the exit on, their calls are dropped, as
  // the main thread's queue will not run again and the pool is about to go.
  ThreadPoolMainThread() {
    common::ThreadPool::GetInstance();
    static const bool registered = std::atexit([] {
      std::lock_guard<std::mutex> lock(PostMutex());
      Exiting() = true;
    }) == 0;
    (void)registered;
  }
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(PostMutex());
    if (Exiting()) return;
    common::ThreadPool::GetInstance()->AddSyncTask(std::move(task), nullptr);
  }
  bool isMainThread() const override { return std::this_thread::get_id() == main_; }

 private:
  // Never destroyed: the reporter's threads may post during the exit.
  static std::mutex& PostMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static bool& Exiting() {
    static bool exiting = false;
    return exiting;
  }

  const std::thread::id main_ = std::this_thread::get_id();
};

std::shared_ptr<kravik::KRVLoopActivityFeed> LoopFeed() {
  static const std::shared_ptr<kravik::KRVLoopActivityFeed> feed = std::make_shared<kravik::KRVLoopActivityFeed>();
  return feed;
}

}  // namespace

void InstallReporterHost() {
  // The reporter's suites (and the program's own) say here when one does
  // not read or is moved aside.
  orbion_platform::UserDefaults::SetLogSink([](const char* level, const std::string& line) {
    if (std::string_view(level) == "WARN") {
      LOG_KEYINFO("[App]{}", line);
    } else {
      LOG_ERROR("[App]{}", line);
    }
  });
  kravik::KRVUseDeployedService();
  kravik::KRVHost::setMainThreadExecutor(std::make_shared<ThreadPoolMainThread>());
  kravik::KRVHost::setMainLoopActivitySource(LoopFeed());
}

kravik::KRVLoopActivityFeed& ReporterLoopFeed() { return *LoopFeed(); }

}  // namespace orbion_mac
