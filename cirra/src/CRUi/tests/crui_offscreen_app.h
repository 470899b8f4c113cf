#pragma once

// The application object of the widget tests, on Qt's offscreen platform.

#include <QApplication>

#include <cstdlib>

#include "test_support/waiters.h"

inline void EnsureOffscreenApplication() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "crui_dialogs_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// Runs the event loop until `condition` holds; false at the deadline.
inline bool ProcessEventsUntil(const std::function<bool()>& condition) {
  return test_support::AwaitCondition([&] {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
  });
}
