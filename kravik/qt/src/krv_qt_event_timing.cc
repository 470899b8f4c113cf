/*
 * Pairs eventBegan with eventEnded through one flag: the application-wide filter raises it at the
 * first event of a pass, and either dispatcher signal lowers it, so a pass of three events still
 * gives one begin and one end.
 */
#include "kravik/krv_qt_event_timing.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include "kravik/krv_main_runloop_monitor.h"

namespace kravik {

KRVQtEventTiming::KRVQtEventTiming(QCoreApplication* application) : QObject(application) {
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(application->thread())) {
    awake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { backInLoop(); },
                              Qt::DirectConnection);
    about_to_block_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                       [this] { backInLoop(); }, Qt::DirectConnection);
  }
  application->installEventFilter(this);
}

KRVQtEventTiming::~KRVQtEventTiming() {
  QObject::disconnect(awake_);
  QObject::disconnect(about_to_block_);
  // Closes an event still open, so the monitor is not left with a begin that has no end.
  backInLoop();
}

bool KRVQtEventTiming::eventFilter(QObject*, QEvent*) {
  if (!in_event_) {
    in_event_ = true;
    KRVMainRunloopMonitorManager::eventBegan();
  }
  return false;
}

void KRVQtEventTiming::backInLoop() {
  if (!in_event_) return;
  in_event_ = false;
  KRVMainRunloopMonitorManager::eventEnded();
}

}  // namespace kravik
