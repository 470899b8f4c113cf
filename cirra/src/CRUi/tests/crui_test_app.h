#pragma once

// One QApplication on Qt's offscreen platform for the widget tests of this
// executable, made on first use and kept for the process.

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <functional>

#include "test_support/waiters.h"

inline QApplication& OffscreenApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "crui_widgets_test";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

// Runs the event loop until `condition` holds; false when the deadline
// passed first.
inline bool ProcessEventsUntil(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > std::chrono::duration_cast<std::chrono::milliseconds>(test_support::kWaitDeadline).count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}
