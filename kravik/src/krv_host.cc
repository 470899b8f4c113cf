#include "kravik/krv_host.h"

#include <unistd.h>

#include <cstdio>

#include "kravik/krv_sdk_manager.h"

namespace kravik {

namespace {

// One thing the host handed in, kept for the process.
template <class T>
class HostSlot {
 public:
  void set(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }
  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> value_;
};

HostSlot<KRVMainThreadExecutor>& Executor() {
  static auto* slot = new HostSlot<KRVMainThreadExecutor>;
  return *slot;
}

HostSlot<KRVMainLoopActivitySource>& ActivitySource() {
  static auto* slot = new HostSlot<KRVMainLoopActivitySource>;
  return *slot;
}

}  // namespace

void KRVHost::setMainThreadExecutor(std::shared_ptr<KRVMainThreadExecutor> executor) {
  Executor().set(std::move(executor));
}

std::shared_ptr<KRVMainThreadExecutor> KRVHost::mainThreadExecutor() { return Executor().get(); }

void KRVHost::setMainLoopActivitySource(std::shared_ptr<KRVMainLoopActivitySource> source) {
  ActivitySource().set(std::move(source));
}

std::shared_ptr<KRVMainLoopActivitySource> KRVHost::mainLoopActivitySource() { return ActivitySource().get(); }

void KRVHost::endProcess(int status) {
  KRVSDKManager::sharedManager()->cancelPendingReset();
  std::fflush(nullptr);
  ::_exit(status);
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
