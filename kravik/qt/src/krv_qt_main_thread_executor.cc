#include "kravik/krv_qt_main_thread_executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <mutex>

#include "qt_handover.h"

namespace kravik {

// The receiver of the tasks, living on the application's thread. `receiver`
// is cleared (under `mutex`) when the application object goes, or the
// executor does; a post finds it cleared and drops its task. The same lock
// marks each hand-over of a task between threads.
struct KRVQtExecutorShared {
  std::mutex mutex;
  QObject* receiver = nullptr;
  QMetaObject::Connection on_application_gone;
};

namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A task on its way. It runs only while its executor still delivers: the
// tasks of an executor that went are freed unrun.
class TaskEvent final : public QEvent {
 public:
  TaskEvent(std::shared_ptr<KRVQtExecutorShared> shared, std::function<void()> task)
      : QEvent(kTaskEvent), shared_(std::move(shared)), task_(std::move(task)) {}
  // Also for tasks never run: Qt frees what is still queued for a receiver
  // that goes. The task itself is freed after the lock is left, since its
  // captures may post again.
  ~TaskEvent() override { std::lock_guard lock(shared_->mutex); }
  void Run() {
    bool delivering;
    {
      std::lock_guard lock(shared_->mutex);
      delivering = shared_->receiver != nullptr;
    }
    if (delivering) task_();
  }

 private:
  std::shared_ptr<KRVQtExecutorShared> shared_;
  std::function<void()> task_;
};

class TaskReceiver final : public QObject {
 public:
  bool event(QEvent* e) override {
    orbion_platform::TakeHandedOver(e);
    if (e->type() != kTaskEvent) return QObject::event(e);
    static_cast<TaskEvent*>(e)->Run();
    return true;
  }
};

std::mutex g_application_mutex;

}  // namespace

KRVQtMainThreadExecutor::KRVQtMainThreadExecutor(QCoreApplication* application)
    : shared_(std::make_shared<KRVQtExecutorShared>()), main_thread_(application->thread()) {
  auto* receiver = new TaskReceiver;
  receiver->moveToThread(main_thread_);
  shared_->receiver = receiver;
  // Called on the main thread as the application object begins to go, before
  // its children and while its thread still exists: what is queued is freed
  // with the receiver, unrun.
  std::shared_ptr<KRVQtExecutorShared> shared = shared_;
  shared_->on_application_gone = QObject::connect(
      application, &QObject::destroyed, receiver,
      [shared] {
        QObject* mine;
        {
          std::lock_guard lock(shared->mutex);
          mine = shared->receiver;
          shared->receiver = nullptr;
        }
        delete mine;
      },
      Qt::DirectConnection);
}

KRVQtMainThreadExecutor::~KRVQtMainThreadExecutor() {
  // Taken under the lock, so the application's going no longer deletes it;
  // deleted outside it, since freeing the queued tasks takes the lock.
  QObject* mine;
  {
    std::lock_guard lock(shared_->mutex);
    mine = shared_->receiver;
    shared_->receiver = nullptr;
  }
  if (mine == nullptr) return;
  QObject::disconnect(shared_->on_application_gone);
  if (QThread::currentThread() == main_thread_) {
    delete mine;
  } else {
    mine->deleteLater();
  }
}

std::shared_ptr<KRVQtMainThreadExecutor> KRVQtMainThreadExecutor::application() {
  // Never destroyed: threads may still post while the process exits.
  static auto* executor = new std::shared_ptr<KRVQtMainThreadExecutor>;
  std::lock_guard lock(g_application_mutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (!*executor || !(*executor)->alive()) {
    *executor = app ? std::make_shared<KRVQtMainThreadExecutor>(app) : nullptr;
  }
  return *executor;
}

void KRVQtMainThreadExecutor::post(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->receiver == nullptr) return;
  // The event shares the executor's state, not the executor itself, so it
  // may outlive the executor.
  orbion_platform::PostHandedOver(shared_->receiver, new TaskEvent(shared_, std::move(task)));
}

bool KRVQtMainThreadExecutor::isMainThread() const { return QThread::currentThread() == main_thread_; }

bool KRVQtMainThreadExecutor::alive() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->receiver != nullptr;
}

}  // namespace kravik
