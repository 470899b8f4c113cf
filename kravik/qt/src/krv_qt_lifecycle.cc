/*
 * Turns Qt's state and quit signals into numbered events for one sink. Each new state is compared
 * with the last one kept, and only entering or leaving the active state yields events; quitting
 * skips that comparison.
 */
#include "kravik/krv_qt_lifecycle.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "kravik/krv_environment_info.h"

namespace kravik {

KRVQtLifecycle::KRVQtLifecycle(QCoreApplication* application, Sink sink)
    : sink_(sink ? std::move(sink) : Sink(&KRVQtLifecycle::deliverToEnvironment)) {
  if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
    // Only changes count: the state the program starts in is where it is,
    // not an event.
    state_ = QGuiApplication::applicationState();
    // The connection's context is the application, as this class is no QObject; the lambda holds a
    // bare this, so the destructor has to disconnect.
    state_connection_ = QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui,
                                         [this](Qt::ApplicationState state) { stateChanged(state); });
  }
  quit_connection_ = QObject::connect(application, &QCoreApplication::aboutToQuit, application, [this] { sink_(6); });
}

KRVQtLifecycle::~KRVQtLifecycle() {
  QObject::disconnect(state_connection_);
  QObject::disconnect(quit_connection_);
}

std::vector<int64_t> KRVQtLifecycle::eventsForStateChange(Qt::ApplicationState from, Qt::ApplicationState to) {
  const bool was_active = from == Qt::ApplicationActive;
  const bool is_active = to == Qt::ApplicationActive;
  if (!was_active && is_active) return {2, 4};
  // Active to Inactive gives {5, 1}; a following Inactive to Hidden gives nothing, as neither is
  // active.
  if (was_active && !is_active) return {5, 1};
  return {};
}

void KRVQtLifecycle::deliverToEnvironment(int64_t event) {
  KRVEnvironmentInfo& info = *KRVEnvironmentInfo::sharedInfo();
  switch (event) {
    case 1: info.applicationDidEnterBackgroundHandler(); break;
    case 2: info.applicationWillEnterForegroundHandler(); break;
    case 3: info.applicationDidFinishLaunchingHandler(); break;
    case 4: info.applicationDidBecomeActiveHandler(); break;
    case 5: info.applicationWillResignActiveHandler(); break;
    case 6: info.applicationWillTerminateHandler(); break;
    default: break;
  }
}

void KRVQtLifecycle::stateChanged(Qt::ApplicationState state) {
  const std::vector<int64_t> events = eventsForStateChange(state_, state);
  // Stored before the sink runs, so a state change set off by the sink is compared with the new
  // state.
  state_ = state;
  for (int64_t event : events) sink_(event);
}

}  // namespace kravik
