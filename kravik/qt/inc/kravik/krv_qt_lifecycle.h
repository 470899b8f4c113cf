#pragma once

// The application's life-cycle events in a Qt program, handed to the
// reporter's environment information as the events it numbers: becoming
// active gives "will enter foreground" (2) then "did become active" (4);
// ceasing to be active gives "will resign active" (5) then "did enter
// background" (1); the application's quitting gives "will terminate" (6).
// Qt tells the state only after it changed, so each pair arrives together.
//
// Main thread: the events are delivered from the application's signals.

#include <cstdint>
#include <functional>
#include <vector>

#include <QMetaObject>
#include <Qt>

class QCoreApplication;

namespace kravik {

class KRVQtLifecycle {
 public:
  using Sink = std::function<void(int64_t event)>;
  // `sink`: where the events go; empty: the environment information's
  // handlers. Application states are followed only for a GUI application.
  explicit KRVQtLifecycle(QCoreApplication* application, Sink sink = nullptr);
  ~KRVQtLifecycle();
  KRVQtLifecycle(const KRVQtLifecycle&) = delete;
  KRVQtLifecycle& operator=(const KRVQtLifecycle&) = delete;

  // The events for a change of state (pure).
  static std::vector<int64_t> eventsForStateChange(Qt::ApplicationState from, Qt::ApplicationState to);
  // Calls the environment information's handler for `event` (1 to 6).
  static void deliverToEnvironment(int64_t event);

 private:
  void stateChanged(Qt::ApplicationState state);

  Sink sink_;
  Qt::ApplicationState state_ = Qt::ApplicationInactive;
  QMetaObject::Connection state_connection_;
  QMetaObject::Connection quit_connection_;
};

}  // namespace kravik
