#include "kravik/krv_qt_main_loop_activity.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace kravik {

KRVQtMainLoopActivity::KRVQtMainLoopActivity(QCoreApplication* application) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(application->thread());
  if (dispatcher == nullptr) return;
  // The connections hold the shared part, not this object: a signal already
  // on its way when this object goes still finds it.
  std::shared_ptr<Shared> shared = shared_;
  awake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
                            [shared] { Tell(*shared, KRVMainLoopAfterWaiting); }, Qt::DirectConnection);
  about_to_block_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                                     [shared] { Tell(*shared, KRVMainLoopBeforeWaiting); }, Qt::DirectConnection);
}

KRVQtMainLoopActivity::~KRVQtMainLoopActivity() {
  QObject::disconnect(awake_);
  QObject::disconnect(about_to_block_);
  setObserver(nullptr);
}

void KRVQtMainLoopActivity::setObserver(Observer observer) {
  std::lock_guard lock(shared_->mutex);
  shared_->observer = std::move(observer);
}

void KRVQtMainLoopActivity::Tell(Shared& shared, uint64_t activity) {
  // The observer only stores and signals, so holding the lock through the
  // call is short, and a replaced observer is never called afterwards.
  std::lock_guard lock(shared.mutex);
  if (shared.observer) shared.observer(activity);
}

}  // namespace kravik
