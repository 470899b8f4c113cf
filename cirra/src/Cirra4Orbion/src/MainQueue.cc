#include "MainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace cirra4orbion {
namespace {

const QEvent::Type kBlockEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class BlockEvent : public QEvent {
 public:
  explicit BlockEvent(std::function<void()> block) : QEvent(kBlockEvent), block_(std::move(block)) {}
  void Run() { block_(); }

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

void RunOnMain(std::function<void()> block) { QCoreApplication::postEvent(Receiver(), new BlockEvent(std::move(block))); }

}  // namespace cirra4orbion
