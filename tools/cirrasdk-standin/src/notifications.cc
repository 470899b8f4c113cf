// The SDK's process-wide notifications (the game-controller one).

#include "notifications.h"

#include <map>
#include <mutex>
#include <vector>

#include "CirraSDKInterface.h"

namespace {

struct Observer {
  std::string name;
  std::function<void()> callback;
  // Held while the callback runs; removal takes it too, so it waits for a
  // running call. Recursive: an observer may remove itself from its call.
  std::recursive_mutex call_mutex;
  bool removed = false;
};

struct Registry {
  std::mutex mutex;
  CirraSDKNotifications::Token next = 1;
  std::map<CirraSDKNotifications::Token, std::shared_ptr<Observer>> observers;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // SDK threads may post during exit
  return *registry;
}

}  // namespace

CirraSDKNotifications::Token CirraSDKNotifications::addObserver(const std::string& name,
                                                               std::function<void()> callback) {
  auto observer = std::make_shared<Observer>();
  observer->name = name;
  observer->callback = std::move(callback);
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  Token token = r.next++;
  r.observers.emplace(token, std::move(observer));
  return token;
}

void CirraSDKNotifications::removeObserver(Token token) {
  std::shared_ptr<Observer> observer;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.observers.find(token);
    if (it == r.observers.end()) return;
    observer = std::move(it->second);
    r.observers.erase(it);
  }
  std::lock_guard call(observer->call_mutex);
  observer->removed = true;
}

namespace cirrasdk_standin {

void PostNotification(const std::string& name) {
  std::vector<std::shared_ptr<Observer>> matching;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (auto& [token, observer] : r.observers) {
      if (observer->name == name) matching.push_back(observer);
    }
  }
  for (auto& observer : matching) {
    std::lock_guard call(observer->call_mutex);
    if (!observer->removed) observer->callback();
  }
}

}  // namespace cirrasdk_standin
