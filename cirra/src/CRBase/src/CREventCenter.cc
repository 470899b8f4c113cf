#include "CREventCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "CRLog.h"
#include "CRMainQueue.h"
#include "qt_handover.h"

namespace {

struct Subscription {
  const void* observer = nullptr;  // null for callback subscriptions
  CREventCenter::Token token = 0;
  bool held_weakly = false;
  std::weak_ptr<void> alive;
  CREventCenter::Callback callback;
  std::string name;
  const void* filter = nullptr;
  bool has_queue = false;
  QPointer<QObject> queue;

  // Held while the callback runs and while the subscription is removed:
  // removal waits for a running call. Recursive: a callback may remove its
  // own subscription.
  std::recursive_mutex call_mutex;
  bool removed = false;

  bool Takes(const CREvent& event) const { return filter == nullptr || filter == event.sender; }
  bool Gone() const { return held_weakly && alive.expired(); }

  // False when its owner went away: dropped, and purged at the next look.
  bool Call(const CREvent& event) {
    std::lock_guard call(call_mutex);
    if (removed) return true;
    if (Gone()) {
      removed = true;
      return false;
    }
    callback(event);
    return true;
  }
};

using Subscriptions = std::vector<std::shared_ptr<Subscription>>;

// Carries one delivery into a queue's thread. Made on the delivering
// thread, then only touched (run and deleted) in the queue's thread, so the
// delivery's data never crosses back.
class QueueRelay : public QObject {
 public:
  static const QEvent::Type kRun;
  explicit QueueRelay(std::function<void()> run) : run_(std::move(run)) {}
  bool event(QEvent* e) override {
    orbion_platform::TakeHandedOver(e);
    if (e->type() != kRun) return QObject::event(e);
    auto run = std::move(run_);
    run();
    deleteLater();
    return true;
  }

 private:
  std::function<void()> run_;
};

const QEvent::Type QueueRelay::kRun = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

struct CREventCenter::Pimpl {
  std::mutex mutex;
  Token next_token = 1;
  Subscriptions subscriptions;
  // The subscriptions of each name an event came for, kept until the
  // subscriptions change: a flood of one event made a list of every
  // subscription's match for each.
  std::map<std::string, std::shared_ptr<const Subscriptions>, std::less<>> by_name;
  // Changed (under the lock) whenever by_name is cleared.
  std::atomic<std::uint64_t> generation{0};
  // The delivering thread's last look (deliveries run on the main thread,
  // one at a time): a run of one event takes its subscriptions without the
  // lock.
  std::string last_name;
  std::shared_ptr<const Subscriptions> last_named;
  std::uint64_t last_generation = ~std::uint64_t{0};

  void ChangedLocked() {
    by_name.clear();
    generation.fetch_add(1, std::memory_order_release);
  }

  Token Add(std::shared_ptr<Subscription> s) {
    std::lock_guard lock(mutex);
    Token token = next_token++;
    s->token = token;
    subscriptions.push_back(std::move(s));
    ChangedLocked();
    return token;
  }

  void Remove(const std::function<bool(const Subscription&)>& which) {
    Subscriptions gone;
    {
      std::lock_guard lock(mutex);
      auto split = std::stable_partition(subscriptions.begin(), subscriptions.end(),
                                         [&](const auto& s) { return !which(*s); });
      gone.assign(split, subscriptions.end());
      subscriptions.erase(split, subscriptions.end());
      ChangedLocked();
    }
    for (auto& s : gone) {
      std::lock_guard call(s->call_mutex);
      s->removed = true;
    }
  }

  // Under the lock: the subscriptions to `name`, as they are now.
  std::shared_ptr<const Subscriptions> NamedLocked(std::string_view name) {
    auto found = by_name.find(name);
    if (found != by_name.end()) return found->second;
    // Subscriptions whose owner went away since the last look.
    std::erase_if(subscriptions, [](const auto& s) { return s->Gone(); });
    auto named = std::make_shared<Subscriptions>();
    for (const auto& s : subscriptions) {
      if (s->name == name) named->push_back(s);
    }
    by_name.emplace(std::string(name), named);
    return named;
  }

  void Deliver(const CREvent& event) {
    std::shared_ptr<const Subscriptions> named;
    if (generation.load(std::memory_order_acquire) == last_generation && event.name == last_name) {
      named = last_named;
    } else {
      std::lock_guard lock(mutex);
      named = NamedLocked(event.name);
      last_name = event.name;
      last_named = named;
      last_generation = generation.load(std::memory_order_relaxed);
    }
    bool gone = false;
    for (const auto& s : *named) {
      if (!s->Takes(event)) continue;
      if (!s->has_queue) {
        gone |= !s->Call(event);
        continue;
      }
      QObject* queue = s->queue.data();
      if (queue == nullptr) continue;  // the queue's object is gone
      auto* relay = new QueueRelay([s, event] { s->Call(event); });
      relay->moveToThread(queue->thread());
      orbion_platform::PostHandedOver(relay, new QEvent(QueueRelay::kRun));
    }
    if (!gone) return;
    std::lock_guard lock(mutex);
    std::erase_if(subscriptions, [](const auto& s) { return s->Gone(); });
    ChangedLocked();
  }
};

CREventCenter& CREventCenter::sharedInstance() {
  static CREventCenter* center = new CREventCenter;  // lives for the process
  return *center;
}

CREventCenter::CREventCenter() : pimpl_(std::make_shared<Pimpl>()) {}
CREventCenter::~CREventCenter() = default;

void CREventCenter::addObserver(const void* identity, std::weak_ptr<void> alive, Callback callback,
                                const std::string& name, const void* object) {
  auto s = std::make_shared<Subscription>();
  s->observer = identity;
  s->held_weakly = true;
  s->alive = std::move(alive);
  s->callback = std::move(callback);
  s->name = name;
  s->filter = object;
  pimpl_->Add(std::move(s));
}

CREventCenter::Token CREventCenter::addEventListenerForName(const std::string& name, const void* object,
                                                            QObject* queue, Callback callback) {
  auto s = std::make_shared<Subscription>();
  s->callback = std::move(callback);
  s->name = name;
  s->filter = object;
  s->has_queue = queue != nullptr;
  s->queue = queue;
  return pimpl_->Add(std::move(s));
}

void CREventCenter::removeListener(const void* observer) {
  if (observer == nullptr) return;
  pimpl_->Remove([observer](const Subscription& s) { return s.observer == observer; });
}

void CREventCenter::removeListener(Token token) {
  pimpl_->Remove([token](const Subscription& s) { return s.observer == nullptr && s.token == token; });
}

void CREventCenter::removeListener(const void* observer, const std::string& name, const void* object) {
  if (observer == nullptr) return;
  pimpl_->Remove([&](const Subscription& s) {
    return s.observer == observer && s.name == name && (object == nullptr || s.filter == object);
  });
}

bool CREventCenter::hasListeners(std::string_view name) {
  std::lock_guard lock(pimpl_->mutex);
  const auto named = pimpl_->NamedLocked(name);
  return std::any_of(named->begin(), named->end(), [](const auto& s) { return !s->Gone(); });
}

void CREventCenter::postEvent(CREvent event) {
  if (QCoreApplication::instance() == nullptr) {
    CR_LOG_WARN("event %s posted without an application object: dropped", event.name.c_str());
    return;
  }
  std::weak_ptr<Pimpl> center = pimpl_;
  // In the main queue's line: after the main-thread work queued before it,
  // with one wake-up of the main thread for many posts.
  CRMainQueue::async([center, event = std::move(event)] {
    if (auto p = center.lock()) p->Deliver(event);
  });
}

void CREventCenter::postEventName(const std::string& name, const void* object) {
  postEvent(CREvent{name, object, std::nullopt});
}

void CREventCenter::postEventName(const std::string& name, const void* object,
                                  const orbion_platform::plist::Value::Dictionary& context) {
  postEvent(CREvent{name, object, context});
}
