// The cloud-game window program, started by the plug-in program for one
// game ("-ppid <parent pid>"). The link to the parent drives everything
// after start-up; the program ends with status 0 on every path of its own.

#include <QGuiApplication>
#include <QMetaObject>

#include <string>
#include <vector>

#include "Logic/AppDelegate.h"
#include "UI/CRGameApplication.h"
#include "kravik/krv_host.h"

int main(int argc, char** argv) {
  CRGameApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  AppDelegate delegate(std::vector<std::string>(argv, argv + argc));
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, [&delegate](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
  });
  // Once the loop runs, so that a terminate request during start-up ends it.
  QMetaObject::invokeMethod(
      &app, [&delegate] { delegate.applicationDidFinishLaunching(); }, Qt::QueuedConnection);
  int status = app.exec();
  delegate.applicationWillTerminate();
  // Ended here, without the exit handlers: the crash reporter's threads
  // (and the SDK's) still run, and the static destructors would tear down
  // what they use.
  kravik::KRVHost::endProcess(status);
}
