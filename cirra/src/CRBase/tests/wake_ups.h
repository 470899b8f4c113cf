#pragma once

// Counts the events of the program's own kinds (Qt's user event types)
// that reach objects of the application's thread while it is installed on
// the application object: the main queue's wake-ups of that thread among
// them.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace crbase_test {

class WakeUps : public QObject {
 public:
  explicit WakeUps(QCoreApplication& app) : app_(app) { app_.installEventFilter(this); }
  ~WakeUps() override { app_.removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() >= QEvent::User) ++count;
    return false;
  }
  int count = 0;

 private:
  QCoreApplication& app_;
};

}  // namespace crbase_test
