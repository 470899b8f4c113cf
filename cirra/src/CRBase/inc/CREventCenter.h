#pragma once

// The in-process publish and subscribe channel of the cloud-gaming side.
//
// Posting is safe from any thread and returns at once: every post is
// delivered later on the main thread (a queued call on the application
// object), one event at a time, in the order the posts were queued. Which
// subscriptions receive an event is decided at delivery, so one added after
// the post receives it and one removed before does not.
//
// Object subscribers are held weakly: an event for one that has gone away
// is dropped (and its subscriptions with it), never delivered. Removing a
// subscription waits for a delivery of it running on another thread, so
// after removeListener returns the subscriber's memory may be freed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CREventNames.h"
#include "plist_value.h"

class QObject;

struct CREvent {
  std::string name;
  // Compared by identity only, never dereferenced.
  const void* sender = nullptr;
  std::optional<orbion_platform::plist::Value::Dictionary> context;
};

class CREventCenter {
 public:
  using Callback = std::function<void(const CREvent&)>;
  // A callback subscription; removeListener(token) ends it.
  using Token = uint64_t;

  static CREventCenter& sharedInstance();

  // Subscribes `observer`'s member `selector` (held weakly).
  template <typename T>
  void addEventListener(const std::shared_ptr<T>& observer, void (T::*selector)(const CREvent&),
                        const std::string& name, const void* object = nullptr) {
    std::weak_ptr<T> weak = observer;
    addObserver(observer.get(), std::weak_ptr<void>(observer),
                [weak, selector](const CREvent& event) {
                  if (auto strong = weak.lock()) ((*strong).*selector)(event);
                },
                name, object);
  }
  // Subscribes a callback; with a `queue` (an object living in the thread
  // that should run it) the callback runs there, else on the main thread.
  Token addEventListenerForName(const std::string& name, const void* object, QObject* queue, Callback callback);

  // All subscriptions of an observer, or the one of a token.
  void removeListener(const void* observer);
  void removeListener(Token token);
  // The observer's subscriptions for `name` whose sender filter equals
  // `object` (absent: any filter).
  void removeListener(const void* observer, const std::string& name, const void* object);

  // Whether a subscription to `name` stands now. Subscribers are those at
  // delivery: one added after this answer still hears a later post.
  bool hasListeners(std::string_view name);

  void postEvent(CREvent event);
  void postEventName(const std::string& name, const void* object);
  void postEventName(const std::string& name, const void* object,
                     const orbion_platform::plist::Value::Dictionary& context);

  // A center of its own (for tests); the shared one lives for the process.
  CREventCenter();
  ~CREventCenter();
  CREventCenter(const CREventCenter&) = delete;
  CREventCenter& operator=(const CREventCenter&) = delete;

 private:
  void addObserver(const void* identity, std::weak_ptr<void> alive, Callback callback, const std::string& name,
                   const void* object);
  struct Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};
