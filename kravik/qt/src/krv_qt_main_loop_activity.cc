#include "kravik/krv_qt_main_loop_activity.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

namespace kravik {

KRVQtMainLoopActivity::KRVQtMainLoopActivity(QCoreApplication* application) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(application->thread());
  if (dispatcher == nullptr) return;
  // The connections hold the feed, not this object: a signal already on its
  // way when this object goes still finds it.
  std::shared_ptr<KRVLoopActivityFeed> feed = feed_;
  awake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [feed] { feed->passBegan(); },
                            Qt::DirectConnection);
  about_to_block_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                                     [feed] { feed->passEnded(); }, Qt::DirectConnection);
}

KRVQtMainLoopActivity::~KRVQtMainLoopActivity() {
  QObject::disconnect(awake_);
  QObject::disconnect(about_to_block_);
  setObserver(nullptr);
}

void KRVQtMainLoopActivity::setObserver(Observer observer) { feed_->setObserver(std::move(observer)); }

}  // namespace kravik
