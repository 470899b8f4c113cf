#include "PumpTimer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace cirra4orbion {

PumpTimer::PumpTimer(const std::string& label, std::chrono::milliseconds period, std::function<void()> on_main)
    : thread_(std::make_unique<QThread>()), timer_(new QTimer) {
  thread_->setObjectName(QString::fromStdString(label));
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(period);
  timer_->moveToThread(thread_.get());
  auto fire = [on_main] { QMetaObject::invokeMethod(QCoreApplication::instance(), on_main, Qt::QueuedConnection); };
  QObject::connect(timer_, &QTimer::timeout, timer_, fire, Qt::DirectConnection);
  QTimer* timer = timer_;
  QObject::connect(
      thread_.get(), &QThread::started, timer_,
      [timer, fire] {
        fire();  // at once, then every period
        timer->start();
      },
      Qt::DirectConnection);
  // Stopped and deleted in its own thread, as its last act.
  QObject::connect(
      thread_.get(), &QThread::finished, thread_.get(), [timer] { delete timer; }, Qt::DirectConnection);
  thread_->start();
}

PumpTimer::~PumpTimer() { cancel(); }

void PumpTimer::cancel() {
  if (!thread_) return;
  thread_->quit();
  thread_->wait();
  timer_ = nullptr;  // deleted by its thread on the way out
  thread_.reset();
}

}  // namespace cirra4orbion
