#include "reporter_host.h"

#include <memory>
#include <thread>

#include "kravik/krv_deployed_service.h"
#include "kravik/krv_host.h"
#include "thread_pool.h"

namespace orbion_mac {

namespace {

class ThreadPoolMainThread final : public kravik::KRVMainThreadExecutor {
 public:
  // The pool is made before the reporter's manager, so the manager's exit
  // handler (which stops its pending main-thread call) runs before the pool
  // is destroyed.
  ThreadPoolMainThread() { common::ThreadPool::GetInstance(); }
  void post(std::function<void()> task) override {
    common::ThreadPool::GetInstance()->AddSyncTask(std::move(task), nullptr);
  }
  bool isMainThread() const override { return std::this_thread::get_id() == main_; }

 private:
  const std::thread::id main_ = std::this_thread::get_id();
};

std::shared_ptr<kravik::KRVLoopActivityFeed> LoopFeed() {
  static const std::shared_ptr<kravik::KRVLoopActivityFeed> feed = std::make_shared<kravik::KRVLoopActivityFeed>();
  return feed;
}

}  // namespace

void InstallReporterHost() {
  kravik::KRVUseDeployedService();
  kravik::KRVHost::setMainThreadExecutor(std::make_shared<ThreadPoolMainThread>());
  kravik::KRVHost::setMainLoopActivitySource(LoopFeed());
}

kravik::KRVLoopActivityFeed& ReporterLoopFeed() { return *LoopFeed(); }

}  // namespace orbion_mac
