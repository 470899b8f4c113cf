// The plug-in program: a windowless application started by the client for
// one cloud game ("-ppid <client pid>"). Everything after start-up is driven
// by the flow manager; the program ends with status 0 on every path.

#include <QApplication>
#include <QMetaObject>

#include <cstdlib>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "CRUpdateManager.h"
#include "kravik/krv_host.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the block: the
  // SIGTERM relay takes them.
  orbion_platform::BlockStopSignals();
  // The program shows no window of its own; without a display (a client
  // started from a service) its dialogs are drawn off screen rather than
  // the program failing to start.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
      std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  AppDelegate delegate(std::vector<std::string>(argv, argv + argc));
  // Once the loop runs, so that a terminate request during start-up ends it.
  QMetaObject::invokeMethod(
      &app, [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
  // The update manager follows game starts and finishes from the start; an
  // update staged by a check is swapped in when the program quits.
  QMetaObject::invokeMethod(&app, [] { CRUpdateManager::sharedInstance(); }, Qt::QueuedConnection);
  int status = app.exec();
  delegate.applicationWillTerminate();
  // Ended here, without the exit handlers: the crash reporter's threads
  // (and the stand-in libraries') still run, and the static destructors
  // would tear down what they use.
  kravik::KRVHost::endProcess(status);
}
