// The cloud-game window program, started by the plug-in program for one
// game ("-ppid <parent pid>"). The link to the parent drives everything
// after start-up; the program ends with status 0 on every path of its own.

#include <malloc.h>

#include <QGuiApplication>
#include <QMetaObject>

#include <string>
#include <vector>

#include "Logic/AppDelegate.h"
#include "UI/CRGameApplication.h"
#include "kravik/krv_host.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the block: the
  // SIGTERM relay takes them.
  orbion_platform::BlockStopSignals();
  // The link's thread decodes the parent's messages and the main thread
  // lets them go: the allocator gave the memory of each large message back
  // to the system, and the next one took it again page by page (16 MiB of
  // statuses each holding 33 MB of text cost 1.5 s of processor time, most
  // of it in page faults; 0.25 s kept). Blocks of up to 32 MiB (the most
  // the link hands over at once) come from the heap, and up to 64 MiB of
  // free heap, what a peer's stream may cost the program, is kept for the
  // next ones.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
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
