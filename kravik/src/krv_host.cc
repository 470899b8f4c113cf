#include "kravik/krv_host.h"

namespace kravik {

namespace {
std::mutex g_executor_mutex;
std::shared_ptr<KRVMainThreadExecutor>& Executor() {
  static std::shared_ptr<KRVMainThreadExecutor> executor;
  return executor;
}
}  // namespace

void KRVHost::setMainThreadExecutor(std::shared_ptr<KRVMainThreadExecutor> executor) {
  std::lock_guard<std::mutex> lock(g_executor_mutex);
  Executor() = std::move(executor);
}

std::shared_ptr<KRVMainThreadExecutor> KRVHost::mainThreadExecutor() {
  std::lock_guard<std::mutex> lock(g_executor_mutex);
  return Executor();
}

void KRVHost::runOnMainThread(std::function<void()> task) {
  std::shared_ptr<KRVMainThreadExecutor> executor = mainThreadExecutor();
  if (executor) executor->post(std::move(task));
  else task();
}

KRVNotificationCenter& KRVNotificationCenter::defaultCenter() {
  static KRVNotificationCenter* center = new KRVNotificationCenter;
  return *center;
}

uint64_t KRVNotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t token = next_++;
  entries_.push_back({token, name, std::make_shared<Observer>(std::move(observer))});
  return token;
}

void KRVNotificationCenter::removeObserver(uint64_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

void KRVNotificationCenter::post(const std::string& name, const void* sender) {
  std::vector<std::shared_ptr<Observer>> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.name == name) snapshot.push_back(e.observer);
    }
  }
  for (const auto& observer : snapshot) (*observer)(name, sender);
}

void KRVNotificationCenter::postOnMainThread(const std::string& name, const void* sender) {
  KRVHost::runOnMainThread([this, name, sender] { post(name, sender); });
}

}  // namespace kravik
