#include "CREventCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

#include "CRLog.h"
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

  bool Matches(const CREvent& event) const {
    return name == event.name && (filter == nullptr || filter == event.sender);
  }

  void Call(const CREvent& event) {
    std::lock_guard call(call_mutex);
    if (removed) return;
    if (held_weakly && alive.expired()) {
      removed = true;  // its owner went away: dropped, and purged below
      return;
    }
    callback(event);
  }
};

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

// One posted event on its way to the application's thread. Made on the
// posting thread; Qt runs and deletes it on the application's thread (or
// deletes it unrun when the application goes first), so nothing of the
// delivery is freed back on the posting thread while it is read there.
class PostedDelivery : public QEvent {
 public:
  static const QEvent::Type kType;
  explicit PostedDelivery(std::function<void()> run) : QEvent(kType), run_(std::move(run)) {}
  void Run() const { run_(); }

 private:
  std::function<void()> run_;
};

const QEvent::Type PostedDelivery::kType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Takes the posted deliveries on the application's thread.
class PostedDeliveryReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
    orbion_platform::TakeHandedOver(e);
    if (e->type() != PostedDelivery::kType) return QObject::event(e);
    static_cast<PostedDelivery*>(e)->Run();
    return true;
  }
};

// The receiver for the application's thread, made on first use. It lives
// for the process: threads may post while the process ends.
QObject* PostedDeliveryReceiverFor(QCoreApplication* app) {
  static std::mutex mutex;
  static std::vector<QObject*>* receivers = new std::vector<QObject*>;
  std::lock_guard lock(mutex);
  for (QObject* r : *receivers) {
    if (r->thread() == app->thread()) return r;
  }
  auto* receiver = new PostedDeliveryReceiver;
  receiver->moveToThread(app->thread());
  receivers->push_back(receiver);
  return receiver;
}

}  // namespace

struct CREventCenter::Pimpl {
  std::mutex mutex;
  Token next_token = 1;
  std::vector<std::shared_ptr<Subscription>> subscriptions;

  Token Add(std::shared_ptr<Subscription> s) {
    std::lock_guard lock(mutex);
    Token token = next_token++;
    s->token = token;
    subscriptions.push_back(std::move(s));
    return token;
  }

  void Remove(const std::function<bool(const Subscription&)>& which) {
    std::vector<std::shared_ptr<Subscription>> gone;
    {
      std::lock_guard lock(mutex);
      auto split = std::stable_partition(subscriptions.begin(), subscriptions.end(),
                                         [&](const auto& s) { return !which(*s); });
      gone.assign(split, subscriptions.end());
      subscriptions.erase(split, subscriptions.end());
    }
    for (auto& s : gone) {
      std::lock_guard call(s->call_mutex);
      s->removed = true;
    }
  }

  void Deliver(const CREvent& event) {
    std::vector<std::shared_ptr<Subscription>> matching;
    {
      std::lock_guard lock(mutex);
      // Subscriptions whose owner went away since the last delivery.
      std::erase_if(subscriptions, [](const auto& s) {
        return s->held_weakly && s->alive.expired();
      });
      for (const auto& s : subscriptions) {
        if (s->Matches(event)) matching.push_back(s);
      }
    }
    for (auto& s : matching) {
      if (!s->has_queue) {
        s->Call(event);
        continue;
      }
      QObject* queue = s->queue.data();
      if (queue == nullptr) continue;  // the queue's object is gone
      auto* relay = new QueueRelay([s, event] { s->Call(event); });
      relay->moveToThread(queue->thread());
      orbion_platform::PostHandedOver(relay, new QEvent(QueueRelay::kRun));
    }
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

void CREventCenter::postEvent(CREvent event) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    CR_LOG_WARN("event %s posted without an application object: dropped", event.name.c_str());
    return;
  }
  std::weak_ptr<Pimpl> center = pimpl_;
  // Not a queued call on the application object: Qt may free the poster's
  // copy of such a call on the posting thread after the application's
  // thread ran it, ordered only by Qt's own count, which ThreadSanitizer
  // cannot see.
  orbion_platform::PostHandedOver(PostedDeliveryReceiverFor(app), new PostedDelivery([center, event = std::move(event)] {
    if (auto p = center.lock()) p->Deliver(event);
  }));
}

void CREventCenter::postEventName(const std::string& name, const void* object) {
  postEvent(CREvent{name, object, std::nullopt});
}

void CREventCenter::postEventName(const std::string& name, const void* object,
                                  const orbion_platform::plist::Value::Dictionary& context) {
  postEvent(CREvent{name, object, context});
}
