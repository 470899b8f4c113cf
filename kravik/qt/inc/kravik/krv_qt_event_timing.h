#pragma once

// The event timing of the freeze monitor in a Qt program: the first event
// the application delivers after its event dispatcher woke up or was about
// to block marks an event begun; the dispatcher's next activity marks it
// ended, since control is back in the loop by then. Qt offers no hook after
// each delivery, so a pass of several events counts as one; the monitor's
// loop check sees the same pass anyway.
//
// Main thread: the filter and the dispatcher's signals run there, and do
// constant work (a flag and a clock read).

#include <QMetaObject>
#include <QObject>

class QCoreApplication;

namespace kravik {

class KRVQtEventTiming final : public QObject {
 public:
  // On the application's thread; an event filter of the application from
  // now on, until this object goes.
  explicit KRVQtEventTiming(QCoreApplication* application);
  ~KRVQtEventTiming() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void backInLoop();

  bool in_event_ = false;
  QMetaObject::Connection awake_;
  QMetaObject::Connection about_to_block_;
};

}  // namespace kravik
