// krv_qt_freeze_probe [--timeout <seconds>] [--pending-ms <ms>]
//
// A Qt program with the reporter and its freeze monitor, for the tests of
// real windows: one window "freeze-probe", 300x100, with three buttons of
// 100x100 side by side whose click handlers block the main thread for 300,
// 500 and 900 ms (FreezeProbeSleep300, ...500, ...900). --timeout is the
// configured freeze timeout (the reporter's default otherwise);
// --pending-ms the delay of the job that sends the freezes of earlier runs.
// Prints "started" once the reporter runs, and "done <ms>" after each handler.

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kravik/krv_main_runloop_monitor.h"
#include "kravik/krv_qt_reporter.h"

// Out of line and not tail calls, so each stays a frame of its own in the
// main thread's stack while it sleeps.
__attribute__((noinline)) void FreezeProbeSleep300() {
  QThread::msleep(300);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeProbeSleep500() {
  QThread::msleep(500);
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void FreezeProbeSleep900() {
  QThread::msleep(900);
  asm volatile("" ::: "memory");
}

int main(int argc, char** argv) {
  kravik::KravikConfig config;
  config.blockMonitorEnable = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--timeout") == 0) config.blockMonitorTimeout = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--pending-ms") == 0) {
      kravik::KRVMainRunloopMonitorManager::setPendingDelay(std::chrono::milliseconds(std::atoll(argv[i + 1])));
    }
  }
  QApplication app(argc, argv);
  kravik::KRVQtReporterStart start;
  start.appId = "f7e2b09c41";
  start.version = "1.0.0.1";
  start.config = config;
  kravik::KRVQtStartReporter(start);

  QWidget window;
  window.setWindowTitle("freeze-probe");
  window.setFixedSize(300, 100);
  void (*handlers[])() = {&FreezeProbeSleep300, &FreezeProbeSleep500, &FreezeProbeSleep900};
  const char* labels[] = {"300", "500", "900"};
  for (int i = 0; i < 3; ++i) {
    auto* button = new QPushButton(labels[i], &window);
    button->setGeometry(i * 100, 0, 100, 100);
    const char* label = labels[i];
    void (*handler)() = handlers[i];
    QObject::connect(button, &QPushButton::clicked, [label, handler] {
      handler();
      std::printf("done %s\n", label);
      std::fflush(stdout);
    });
  }
  window.show();
  std::printf("started\n");
  std::fflush(stdout);
  return app.exec();
}
