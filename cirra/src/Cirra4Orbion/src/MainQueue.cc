#include "MainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <mutex>

namespace cirra4orbion {
namespace {

const QEvent::Type kBlockEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt hands the event over under its own lock, which ThreadSanitizer cannot
// see (Qt is not built with it); this lock, taken where the block is made,
// run and freed, makes the hand-over visible to it. Never contended for
// long: each holder only makes, or looks at, one event.
std::mutex g_handover;

class BlockEvent : public QEvent {
 public:
  explicit BlockEvent(std::function<void()> block) : QEvent(kBlockEvent), block_(std::move(block)) {}
  // Also for blocks never run: the application frees what is still queued
  // when it ends.
  ~BlockEvent() override { std::lock_guard lock(g_handover); }
  void Run() {
    { std::lock_guard lock(g_handover); }
    block_();
  }

 private:
  std::function<void()> block_;
};

class MainReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kBlockEvent) return QObject::event(e);
    static_cast<BlockEvent*>(e)->Run();
    return true;
  }
};

QObject* Receiver() {
  // Made on first use by whichever thread, then handed to the main thread;
  // kept for the process.
  static QObject* receiver = [] {
    auto* made = new MainReceiver;
    made->moveToThread(QCoreApplication::instance()->thread());
    return made;
  }();
  return receiver;
}

}  // namespace

void RunOnMain(std::function<void()> block) {
  BlockEvent* event;
  {
    std::lock_guard lock(g_handover);
    event = new BlockEvent(std::move(block));
  }
  QCoreApplication::postEvent(Receiver(), event);
}

}  // namespace cirra4orbion
